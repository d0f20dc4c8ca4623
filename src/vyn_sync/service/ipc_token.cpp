/*
 * Gets the token from its file, or makes one when the trimmed content is empty. A new token is
 * written to the file before it is returned, so a failed write throws instead of handing out a
 * token that clients could not find there.
 */
#include "vyn_sync/service/ipc_token.hpp"

#include <fstream>
#include <stdexcept>

#include "vyn_sync/helpers/base64.hpp"
#include "vyn_sync/helpers/file_content.hpp"
#include "vyn_sync/helpers/symmetric_crypto.hpp"
#include "vyn_sync/helpers/text.hpp"
#include "vyn_sync/platform/file_modes.hpp"

namespace vyn_sync {

namespace {

// A missing or unreadable file counts as empty: a new token replaces it.
std::string read_trimmed(const std::filesystem::path& path) {
  try {
    return trim(read_file_content(path));
  } catch (const std::exception&) {
    return "";
  }
}

void write_token(const std::filesystem::path& path, const std::string& token) {
  // A bare file name has no parent, and there is then no directory to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << token;
  // Closed before the check, because buffered bytes may reach the file only now; a failed flush
  // then shows in the stream's state.
  out.close();
  if (!out) throw std::runtime_error("Could not write the IPC token file " + path.string());
  platform::set_file_mode(path, OWNER_READ_WRITE_GROUP_READ_MODE);
}

}  // namespace

IpcTokenStore::IpcTokenStore(std::optional<std::filesystem::path> token_path, std::optional<ServicePaths> paths)
    : token_path_(token_path ? *token_path : (paths ? *paths : ServicePaths::default_paths()).ipc_token_path()) {}

std::string IpcTokenStore::load_or_create_token() const {
  auto token = read_trimmed(token_path_);
  if (!token.empty()) return token;
  token = base64url_encode(random_bytes(IPC_TOKEN_BYTES));
  write_token(token_path_, token);
  return token;
}

}  // namespace vyn_sync
