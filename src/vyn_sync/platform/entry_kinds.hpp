// What kind of entry a path names, without following a final link, asked
// with one system call and no path object (for callers that check thousands
// of paths).
#pragma once

#include <cstdint>
#include <string>

namespace vyn_sync::platform {

enum class EntryKind { missing, regular, folder, link, other };

// Whether absolute paths on this platform are the ones starting with "/", so
// plain text operations may split them at "/".
#ifdef _WIN32
inline constexpr bool SLASH_ROOTED_ABSOLUTE_PATHS = false;
#else
inline constexpr bool SLASH_ROOTED_ABSOLUTE_PATHS = true;
#endif

struct EntryStatus {
  EntryKind kind = EntryKind::missing;
  std::uint64_t size = 0;  // bytes of a regular file; 0 for any other kind
};

// A path that cannot be examined (no access, too long) counts as missing.
EntryKind entry_kind_no_follow(const std::string& path) noexcept;
// The kind and, for a regular file, its size, from the same system call.
EntryStatus entry_status_no_follow(const std::string& path) noexcept;

}  // namespace vyn_sync::platform
