#include "vyn_sync/util/tree_removal.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "vyn_sync/platform/tree_deletion.hpp"

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {

// Enough to overlap the journal waits; more only adds contention.
constexpr size_t REMOVAL_THREADS = 8;

// The files of one folder, by name only: a path object per file costs
// several hundred bytes (it keeps its components), which for a tree of tens
// of thousands of files outweighed everything else a check-in holds.
struct FolderFiles {
  fs::path folder;
  std::vector<fs::path::string_type> names;
};

// The entries that are not folders (links included), grouped by the folder
// that holds them, so two threads rarely wait on the same folder's lock.
// Folder types come from the directory listing: no extra stat per file.
std::vector<FolderFiles> files_by_folder(const fs::path& root) {
  std::vector<FolderFiles> groups;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    if (!it->is_symlink() && it->is_directory()) continue;
    const fs::path& file = it->path();
    fs::path folder = file.parent_path();
    if (groups.empty() || folder != groups.back().folder) groups.push_back({std::move(folder), {}});
    groups.back().names.push_back(file.filename().native());
  }
  return groups;
}

// Unlinks the files, folder group by folder group, from several threads.
// Failures are left for the final sequential pass to report.
void unlink_in_parallel(const std::vector<FolderFiles>& groups) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    std::error_code ignored;
    for (size_t group = next++; group < groups.size(); group = next++) {
      for (const auto& name : groups[group].names) fs::remove(groups[group].folder / name, ignored);
    }
  };
  std::vector<std::jthread> threads;
  for (size_t i = 1; i < std::min(REMOVAL_THREADS, groups.size()); ++i) threads.emplace_back(work);
  work();
}

}  // namespace

void remove_tree(const fs::path& root) {
  if constexpr (!platform::FILESYSTEM_LIBRARY_SEES_LINKS) {
    // The walk below would go through links there.
    platform::delete_tree_without_following_links(root);
    return;
  }
  auto status = fs::symlink_status(root);
  if (fs::is_directory(status)) unlink_in_parallel(files_by_folder(root));
  // What is left (the folders, and anything that failed above) goes the
  // ordinary way, which also reports the first entry that cannot be removed.
  if (fs::exists(status)) fs::remove_all(root);
}

}  // namespace vyn_sync
