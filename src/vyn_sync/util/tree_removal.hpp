// Removing a folder tree of many files quickly.
//
// On a busy disk each unlink waits on the file system's journal, so removing
// tens of thousands of files one after the other costs minutes while the
// processor idles. Unlinking from a few threads at once, each in its own
// folders, overlaps those waits.
//
// Thread-safety: safe from any thread for distinct trees.
#pragma once

#include <filesystem>

namespace vyn_sync {

// Removes `root` and everything below it, like std::filesystem::remove_all:
// links are removed, never followed; a missing `root` is no error. When some
// entry cannot be removed the rest is still removed and the first failure is
// thrown as std::filesystem::filesystem_error.
void remove_tree(const std::filesystem::path& root);

}  // namespace vyn_sync
