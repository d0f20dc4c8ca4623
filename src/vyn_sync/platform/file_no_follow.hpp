// Reading a small file the process means to trust: the final path component
// is never followed when it is a link, and the owner and mode are taken from
// the very file that was read, so what is judged is what was read.
//
// Thread-safety: safe from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vyn_sync::platform {

enum class NoFollowRead { read, missing, link, not_regular, unreadable };

struct NoFollowFile {
  NoFollowRead outcome = NoFollowRead::missing;
  std::string content;  // when read: at most the bytes asked for
  // Whether the process's effective user owns the file, and its permission
  // bits (07777). Windows has neither: owned, and no bits.
  bool owned_by_process = false;
  std::optional<unsigned> permission_bits;
};

// Reads at most `max_bytes` of the file at `path` without following a final
// link. Never throws.
NoFollowFile read_file_no_follow(const std::filesystem::path& path, std::size_t max_bytes) noexcept;

}  // namespace vyn_sync::platform
