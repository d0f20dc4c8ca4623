// Reading a whole file. Thread-safe: no shared state.
#pragma once

#include <filesystem>
#include <string>

namespace vyn_sync {

// The file's bytes. Throws std::system_error naming the path when it cannot
// be opened or read, or is a folder.
std::string read_file_content(const std::filesystem::path& path);

}  // namespace vyn_sync
