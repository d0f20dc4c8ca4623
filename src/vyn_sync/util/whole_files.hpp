// Copying one local file the way the checkout and check-in flows need it:
// the bytes streamed by the file system (never held whole in memory), then
// the source's permission bits and modification time set on the copy.
//
// Thread-safety: safe from any thread for distinct destinations.
#pragma once

#include <filesystem>

namespace vyn_sync {

// Copies `source` to `destination`, replacing a file already there, and gives
// the copy the source's permission bits and modification time. The parent
// folder of `destination` must exist. Throws std::filesystem::filesystem_error.
void copy_file_keeping_times(const std::filesystem::path& source, const std::filesystem::path& destination);

// Copies the folder `source` with everything below it to `destination`
// (created with its parents), each file as by `copy_file_keeping_times`.
// Links to files are copied as the files they point to; links to folders
// are not followed. Throws std::filesystem::filesystem_error.
void copy_tree_keeping_times(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace vyn_sync
