#include "vyn_sync/platform/tree_deletion.hpp"

#ifdef _WIN32
#include <windows.h>

#include <optional>
#include <system_error>
#include <vector>
#endif

namespace vyn_sync::platform {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

struct TreeEntries {
  std::vector<fs::path> files;
  std::vector<fs::path> links;    // symbolic links and junctions, of files or folders
  std::vector<fs::path> folders;  // parents before children
};

bool is_reparse_point(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// Lists the tree with an explicit stack (no recursion, however deep the
// tree), never entering a reparse point.
TreeEntries list_tree(const fs::path& root) {
  TreeEntries entries;
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    fs::path folder = std::move(pending.back());
    pending.pop_back();
    entries.folders.push_back(folder);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_NOT_FOUND) continue;
      throw fs::filesystem_error("cannot list folder", folder, last_error());
    }
    do {
      std::wstring_view name(found.cFileName);
      if (name == L"." || name == L"..") continue;
      fs::path entry = folder / found.cFileName;
      // A folder's own attributes once more: Wine's listing leaves the
      // reparse mark off a link that the host made, and a link taken for a
      // folder would be walked into.
      DWORD attributes = found.dwFileAttributes;
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) attributes = GetFileAttributesW(entry.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES || is_reparse_point(attributes)) {
        entries.links.push_back(std::move(entry));
      } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        pending.push_back(std::move(entry));
      } else {
        entries.files.push_back(std::move(entry));
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  return entries;
}

// Handles opened for deletion; closing them deletes the files marked.
class ClaimedFiles {
 public:
  ClaimedFiles() = default;
  ClaimedFiles(const ClaimedFiles&) = delete;
  ClaimedFiles& operator=(const ClaimedFiles&) = delete;
  ~ClaimedFiles() {
    for (HANDLE handle : handles_) CloseHandle(handle);
  }

  // Opens every file with the right to delete it. A file open elsewhere
  // without shared deletion refuses, so nothing has been deleted yet when
  // this throws.
  void claim(const std::vector<fs::path>& files) {
    handles_.reserve(files.size());
    for (const auto& file : files) {
      SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);  // read-only files may not be deleted
      HANDLE handle = CreateFileW(file.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (handle == INVALID_HANDLE_VALUE) {
        auto error = last_error();
        if (error.value() == ERROR_FILE_NOT_FOUND) continue;
        const char* what =
            error.value() == ERROR_SHARING_VIOLATION ? "file is held open by another program" : "cannot delete file";
        throw fs::filesystem_error(what, file, error);
      }
      handles_.push_back(handle);
      paths_.push_back(file);
    }
  }

  // Marks each file for deletion; each goes when its handle closes.
  void mark_deleted(std::optional<fs::filesystem_error>& first_failure) {
    for (size_t i = 0; i < handles_.size(); ++i) {
      FILE_DISPOSITION_INFO disposition{TRUE};
      if (!SetFileInformationByHandle(handles_[i], FileDispositionInfo, &disposition, sizeof(disposition)) &&
          !first_failure) {
        first_failure.emplace("cannot delete file", paths_[i], last_error());
      }
      CloseHandle(handles_[i]);
    }
    handles_.clear();
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<fs::path> paths_;
};

void remove_entry(const fs::path& path, bool folder, std::optional<fs::filesystem_error>& first_failure) {
  SetFileAttributesW(path.c_str(), folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL);
  // A link to a folder and a junction are removed as folders; that removes
  // the link and leaves its target as it is.
  BOOL removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  // A link to a folder that the host made under Wine goes as a file.
  if (!removed && folder && is_reparse_point(GetFileAttributesW(path.c_str()))) removed = DeleteFileW(path.c_str());
  if (!removed && GetLastError() != ERROR_FILE_NOT_FOUND && !first_failure) {
    first_failure.emplace("cannot remove", path, last_error());
  }
}

}  // namespace

void delete_tree_without_following_links(const fs::path& root) {
  DWORD attributes = GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    throw fs::filesystem_error("cannot examine", root, last_error());
  }
  std::optional<fs::filesystem_error> first_failure;
  bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (is_reparse_point(attributes) || !folder) {
    remove_entry(root, folder, first_failure);
  } else {
    TreeEntries entries = list_tree(root);
    ClaimedFiles claimed;
    claimed.claim(entries.files);
    claimed.mark_deleted(first_failure);
    for (const auto& link : entries.links) {
      remove_entry(link, (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0, first_failure);
    }
    for (auto folder_path = entries.folders.rbegin(); folder_path != entries.folders.rend(); ++folder_path) {
      remove_entry(*folder_path, true, first_failure);
    }
  }
  if (first_failure) throw *first_failure;
}

#else

// std::filesystem removes a link as an entry and never descends into it here.
void delete_tree_without_following_links(const fs::path& root) { fs::remove_all(root); }

#endif

}  // namespace vyn_sync::platform
