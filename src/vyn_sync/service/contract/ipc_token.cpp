#include "vyn_sync/service/contract/ipc_token.hpp"

#include <iomanip>
#include <sstream>

#include "vyn_sync/crypto/symmetric_crypto.hpp"
#include "vyn_sync/platform/file_modes.hpp"
#include "vyn_sync/platform/file_no_follow.hpp"
#include "vyn_sync/platform/file_replace.hpp"
#include "vyn_sync/service/contract/ipc_constants.hpp"
#include "vyn_sync/util/base64.hpp"
#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/whole_files.hpp"

namespace vyn_sync {

namespace {

constexpr std::string_view URL_SAFE_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::size_t TOKEN_CHARACTERS = (IPC_TOKEN_BYTES * 4 + 2) / 3;
// Enough to hold a token with white space around it; a longer file is not one.
constexpr std::size_t TOKEN_FILE_READ_LIMIT = 4096;

std::string octal_mode(unsigned mode) {
  std::ostringstream text;
  text << std::oct << std::setw(4) << std::setfill('0') << mode;
  return text.str();
}

// Why the file's token cannot be trusted; nullopt when it can.
std::optional<std::string> distrust_reason(const platform::NoFollowFile& file, std::string_view token) {
  using platform::NoFollowRead;
  switch (file.outcome) {
    case NoFollowRead::missing: return "there is none yet";
    case NoFollowRead::link: return "it is a symbolic link";
    case NoFollowRead::not_regular: return "it is not a regular file";
    case NoFollowRead::unreadable: return "it cannot be read";
    case NoFollowRead::read: break;
  }
  if (!file.owned_by_process) return "it is owned by another user";
  if (file.permission_bits && (*file.permission_bits & ~OWNER_READ_WRITE_GROUP_READ_MODE) != 0) {
    return "its mode " + octal_mode(*file.permission_bits) + " lets others read or change it";
  }
  if (!is_ipc_token_form(token)) return std::string("it does not hold a token of the expected form");
  return std::nullopt;
}

}  // namespace

bool is_ipc_token_form(std::string_view text) {
  return text.size() == TOKEN_CHARACTERS && text.find_first_not_of(URL_SAFE_ALPHABET) == std::string_view::npos;
}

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

std::string IpcTokenStore::load_or_replace_untrusted_token(const Logger& logger) const {
  auto file = platform::read_file_no_follow(path_, TOKEN_FILE_READ_LIMIT);
  std::string token = trim(file.content);
  auto reason = distrust_reason(file, token);
  if (!reason) {
    if (file.permission_bits && *file.permission_bits != OWNER_READ_WRITE_GROUP_READ_MODE) {
      logger.info("Control token file %s: mode %s corrected to %s", path_.string(), octal_mode(*file.permission_bits),
                  octal_mode(OWNER_READ_WRITE_GROUP_READ_MODE));
      platform::set_file_mode(path_, OWNER_READ_WRITE_GROUP_READ_MODE);
    }
    return token;
  }
  if (file.outcome == platform::NoFollowRead::missing) {
    logger.info("Control token file %s: a new token is made because %s", path_.string(), *reason);
  } else {
    logger.warning("Control token file %s is not used because %s; a new token replaces it", path_.string(), *reason);
  }
  token = new_ipc_token();
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path());
  // The rename replaces a link itself, never the file it points to.
  platform::replace_file_contents_with_mode(path_, token, OWNER_READ_WRITE_GROUP_READ_MODE);
  return token;
}

}  // namespace vyn_sync
