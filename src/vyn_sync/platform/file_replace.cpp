/*
 * Replaces a file by writing a complete temporary beside it and renaming that over the old name,
 * so a reader opening the path finds either the old content or the new. The order is fixed:
 * create, set the mode, write, flush, close, rename, then flush the folder. A failure up to the
 * rename throws, and the temporary is removed on the way out. A process that dies midway leaves
 * its temporary behind, and remove_replacement_leftovers finds those by the naming pattern that
 * temporary_sibling uses.
 */
#include "vyn_sync/platform/file_replace.hpp"

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vyn_sync::platform {

namespace fs = std::filesystem;

namespace {

constexpr char HEX[] = "0123456789abcdef";
// Shared by the code that makes the names and the code that recognises them; after a change,
// leftovers with the old length are no longer found.
constexpr std::size_t TEMPORARY_SUFFIX_DIGITS = 12;

std::string temporary_prefix(const fs::path& path) { return "." + path.filename().string() + ".tmp-"; }

fs::path temporary_sibling(const fs::path& path) {
  std::random_device random;
  std::string suffix;
  for (std::size_t i = 0; i < TEMPORARY_SUFFIX_DIGITS; ++i) suffix.push_back(HEX[random() % 16]);
  // Stays in the target's folder because a rename cannot move a file to another file system.
  return path.parent_path() / (temporary_prefix(path) + suffix);
}

bool is_temporary_sibling_name(const std::string& name, const std::string& prefix) {
  // For "config.yaml" the prefix ".config.yaml.tmp-" has 17 characters, so only names of exactly
  // 29 can match. The exact length and the digit check below keep a user's similarly named file
  // from being deleted.
  if (name.size() != prefix.size() + TEMPORARY_SUFFIX_DIGITS || name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  return name.find_first_not_of(HEX, prefix.size()) == std::string::npos;
}

[[noreturn]] void fail(int error, const fs::path& path, const char* step) {
  throw std::system_error(error, std::generic_category(), "Cannot write " + path.string() + " (" + step + ")");
}

}  // namespace

// A temporary that another writer is still filling matches as well, so call this while nobody is
// replacing the same path. A folder that cannot be listed gives 0.
int remove_replacement_leftovers(const fs::path& path) noexcept {
  const std::string prefix = temporary_prefix(path);
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  int removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; it != end && !error; it.increment(error)) {
    if (!is_temporary_sibling_name(it->path().filename().string(), prefix)) continue;
    std::error_code ignored;
    // Counts just the files really deleted; one that cannot be removed is skipped and the scan
    // goes on.
    if (fs::remove(it->path(), ignored)) ++removed;
  }
  return removed;
}

#ifdef _WIN32

// Windows has no permission modes here; the folder's access list applies.
void replace_file_contents_with_mode(const fs::path& path, std::string_view content, unsigned mode) {
  replace_file_contents(path, content, mode);
}

void replace_file_contents(const fs::path& path, std::string_view content, unsigned /*new_file_mode*/) {
  auto temporary = temporary_sibling(path);
  // CREATE_NEW fails if the name is taken instead of overwriting it, and share mode 0 keeps others
  // from opening the half-written file.
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail(static_cast<int>(GetLastError()), path, "create");
  DWORD written = 0;
  bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
            written == content.size() && FlushFileBuffers(file);
  DWORD error = GetLastError();
  // Must happen before the move: the handle was opened without sharing, so the file could not be
  // renamed while it is open.
  CloseHandle(file);
  // MOVEFILE_WRITE_THROUGH returns only once the rename is on the disk.
  if (ok && !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    error = GetLastError();
  }
  if (!ok) {
    DeleteFileW(temporary.c_str());
    fail(static_cast<int>(error), path, "write");
  }
}

#else

namespace {

// Owns the temporary file until it has been renamed into place.
class TemporaryFile {
 public:
  TemporaryFile(fs::path path, mode_t mode) : path_(std::move(path)) {
    // O_EXCL makes a name that already exists an error, so another file is never opened and
    // overwritten.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  // Closes the descriptor; false (errno set) when the close reports an error.
  bool close() {
    int fd = fd_;
    // Cleared before closing, even if the close then fails, so the destructor cannot close a
    // number the system may have given to another file.
    fd_ = -1;
    return ::close(fd) == 0;
  }
  // Call right after the rename: the temporary name no longer exists then, and the destructor must
  // not try to unlink it.
  void mark_renamed() { renamed_ = true; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool renamed_ = false;
};

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    // May take only part of the data: if 6 of 10 bytes are written, the loop continues with the
    // last 4.
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    // Zero counts as failure too, or the loop might never end.
    if (written <= 0) return false;
    content.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Makes the rename itself durable; a folder that cannot be synced is no error.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Writes `content` beside `path` with `mode` (set exactly when `exact_mode`,
// else less the umask) and renames it into place.
void replace_with(const fs::path& path, std::string_view content, mode_t mode, bool exact_mode) {
  // In exact mode the file starts with the owner's bits alone: 0640 & 0700 is 0600, so nobody else
  // can open it before fchmod sets the final mode.
  TemporaryFile temporary(temporary_sibling(path), exact_mode ? (mode & 0700) : mode);
  // errno is copied into the argument before the exception unwinds, so the destructor's close and
  // unlink cannot change the reported reason. The steps below rely on this as well.
  if (!temporary.is_open()) fail(errno, path, "create");
  // fchmod ignores the umask, which open applies, and this is what makes the mode exact.
  if (exact_mode && ::fchmod(temporary.fd(), mode) != 0) fail(errno, path, "mode");
  if (!write_all(temporary.fd(), content)) fail(errno, path, "write");
  // Has to come before the rename; otherwise a power loss could leave the final name on a file
  // whose bytes never reached the disk.
  if (::fsync(temporary.fd()) != 0) fail(errno, path, "sync");
  // Some file systems report a failed write only at close, so this is checked while the old file
  // is still in place.
  if (!temporary.close()) fail(errno, path, "close");
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) fail(errno, path, "rename");
  temporary.mark_renamed();
  sync_folder(path.parent_path());
}

}  // namespace

void replace_file_contents(const fs::path& path, std::string_view content, unsigned new_file_mode) {
  struct stat existing {};
  bool had_file = ::stat(path.c_str(), &existing) == 0;
  // An existing file keeps its mode exactly: 0640 stays 0640 whatever new_file_mode says. A new
  // file gets new_file_mode less the umask, so 0660 under umask 022 becomes 0640.
  replace_with(path, content, had_file ? (existing.st_mode & 07777) : static_cast<mode_t>(new_file_mode), had_file);
}

void replace_file_contents_with_mode(const fs::path& path, std::string_view content, unsigned mode) {
  // The given mode wins over both the existing file's mode and the umask.
  replace_with(path, content, static_cast<mode_t>(mode), true);
}

#endif

}  // namespace vyn_sync::platform
