// The bearer token that guards the control interface, kept in a file that
// the service and its clients find through the same ServicePaths.
// Thread-safety: a store holds only its path; concurrent first calls may each
// write a token, the last write wins (the service reads its token once).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "vyn_sync/config/paths.hpp"

namespace vyn_sync {

inline constexpr size_t IPC_TOKEN_BYTES = 32;
inline constexpr unsigned OWNER_READ_WRITE_GROUP_READ_MODE = 0640;

class IpcTokenStore {
 public:
  // The file is `token_path` when given, else the paths' ipc_token_path
  // (the default layout when no paths are given).
  explicit IpcTokenStore(std::optional<std::filesystem::path> token_path = std::nullopt,
                         std::optional<ServicePaths> paths = std::nullopt);

  const std::filesystem::path& token_path() const { return token_path_; }

  // The trimmed token of the file; a missing, unreadable or blank file gets
  // a new random token (43 URL-safe characters, mode 0640). Throws
  // std::filesystem::filesystem_error or std::runtime_error when the file
  // cannot be written.
  std::string load_or_create_token() const;

 private:
  std::filesystem::path token_path_;
};

}  // namespace vyn_sync
