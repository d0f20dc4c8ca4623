// SHA-256 digests as lower-case hexadecimal text, of bytes in memory or of a
// file streamed in 1 MiB chunks (a file is never held whole in memory).
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vyn_sync {

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

// Digest of the file's bytes, read in chunks of 1048576 bytes.
// Throws std::filesystem::filesystem_error when the file cannot be opened or read.
std::string sha256_file(const std::filesystem::path& path);

}  // namespace vyn_sync
