// The bearer token that guards the control interface, kept in one file that
// the service writes and its clients read.
//
// Thread-safety: a store holds only its path; `load_or_create_token` may be
// called from any thread. Two processes creating the file at the same moment
// each write a whole token (the file is replaced atomically); the last wins.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "vyn_sync/config/paths.hpp"

namespace vyn_sync {

class IpcTokenStore {
 public:
  // The path is `token_path` when given, else the `ipc_token_path` of the
  // service paths (the machine's default layout when those are absent too).
  explicit IpcTokenStore(std::optional<std::filesystem::path> token_path = std::nullopt,
                         std::optional<ServicePaths> service_paths = std::nullopt);

  const std::filesystem::path& token_path() const { return path_; }

  // The file's token, trimmed; when the file is missing, unreadable or blank,
  // a new token (32 random bytes, URL-safe base64 without padding: 43
  // characters) is written with mode 0640 and returned. Never empty. Throws
  // when the folder or the file cannot be written.
  std::string load_or_create_token() const;

 private:
  std::filesystem::path path_;
};

// A new token: URL-safe base64 of IPC_TOKEN_BYTES bytes from the secure random source.
std::string new_ipc_token();

}  // namespace vyn_sync
