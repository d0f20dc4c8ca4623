#include "vyn_sync/service/contract/ipc_token.hpp"

#include "vyn_sync/crypto/symmetric_crypto.hpp"
#include "vyn_sync/platform/file_modes.hpp"
#include "vyn_sync/platform/file_replace.hpp"
#include "vyn_sync/service/contract/ipc_constants.hpp"
#include "vyn_sync/util/base64.hpp"
#include "vyn_sync/util/whole_files.hpp"

namespace vyn_sync {

std::string new_ipc_token() { return base64url_encode(random_bytes(IPC_TOKEN_BYTES)); }

IpcTokenStore::IpcTokenStore(std::optional<std::filesystem::path> token_path, std::optional<ServicePaths> service_paths)
    : path_(token_path      ? *token_path
            : service_paths ? service_paths->ipc_token_path()
                            : ServicePaths::default_paths().ipc_token_path()) {}

std::string IpcTokenStore::load_or_create_token() const {
  // A missing or unreadable file reads as empty, so a fresh token replaces it.
  std::string token = read_trimmed_text_file(path_);
  if (!token.empty()) return token;
  token = new_ipc_token();
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path());
  // Created with the final mode, so the token is never readable by others,
  // not even for a moment; the mode is set again for a file that existed empty.
  platform::replace_file_contents(path_, token, OWNER_READ_WRITE_GROUP_READ_MODE);
  platform::set_file_mode(path_, OWNER_READ_WRITE_GROUP_READ_MODE);
  return token;
}

}  // namespace vyn_sync
