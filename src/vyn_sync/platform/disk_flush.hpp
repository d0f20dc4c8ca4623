// Flushing written files to the disk. A file renamed into place and then
// recorded must still be whole after a power loss, not only after a crash of
// the process: the file's bytes are flushed before the rename, and the folder
// after it, so that the new name itself is on the disk.
//
// Thread-safety: safe from any thread.
#pragma once

#include <filesystem>

namespace vyn_sync::platform {

// Flushes the file's bytes to the disk. Throws std::system_error naming the
// path when the file cannot be opened or flushed.
void flush_file_to_disk(const std::filesystem::path& path);

// Flushes the folder's entries (a rename into it) to the disk, where the
// platform allows it; a folder that cannot be flushed is no error.
void flush_folder_to_disk(const std::filesystem::path& folder) noexcept;

}  // namespace vyn_sync::platform
