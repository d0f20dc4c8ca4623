// Size, modification time and permission bits of a file, asked with one
// system call (the ZIP writer asks once per packed file, for sandboxes of
// tens of thousands of files).
//
// Thread-safety: safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace vyn_sync::platform {

struct FileStatus {
  std::uint64_t size = 0;
  // The modification time: whole seconds since 1970-01-01 UTC, and the
  // nanoseconds past them (0 to 999,999,999).
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  // The mode's permission bits (07777); Windows has no permission modes.
  std::optional<unsigned> permission_bits;
};

// A final link is followed. nullopt, with `error` saying why, when the path
// cannot be examined.
std::optional<FileStatus> file_status(const std::filesystem::path& path, std::error_code& error) noexcept;

}  // namespace vyn_sync::platform
