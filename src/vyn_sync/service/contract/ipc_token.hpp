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
#include <string_view>

#include "vyn_sync/config/paths.hpp"
#include "vyn_sync/logging/logger.hpp"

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

  // The token the service serves with. The file's token is kept only when
  // the service can vouch for the file: a regular file (a link is not
  // followed) owned by the service's user, open to nobody beyond owner
  // read-write and group read, holding one token of the form new tokens have.
  // Otherwise a new token replaces the file (atomically, mode 0640), and the
  // reason is logged, never the token. A file that is fine but closed to the
  // group keeps its token and gets mode 0640. Throws when the file cannot be
  // written.
  std::string load_or_replace_untrusted_token(const Logger& logger) const;

 private:
  std::filesystem::path path_;
};

// Whether `text` has the form of a token: IPC_TOKEN_BYTES bytes in URL-safe
// base64 without padding (43 characters).
bool is_ipc_token_form(std::string_view text);

// A new token: URL-safe base64 of IPC_TOKEN_BYTES bytes from the secure random source.
std::string new_ipc_token();

}  // namespace vyn_sync
