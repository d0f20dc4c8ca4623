// Where a file lies on an SMB share and who asks for it: UNC paths parsed into
// server, share and folder (`SmbLocation`), paths inside a share normalised so
// they never leave it, and user names qualified with their domain
// (`SmbCredentials`).
//
// Thread-safety: pure functions and immutable values; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyn_sync {

// A folder or file on an SMB share. Immutable.
struct SmbLocation {
  std::string server;
  std::string share;
  // Inside the share, components joined by "/"; empty for the share root.
  std::string remote_path;

  // \\server\share, then \remote_path with "/" turned into "\" when there is one.
  std::string unc_path() const;

  bool operator==(const SmbLocation&) const = default;
};

// Parses \\server\share[\folder...] (or //server/share/...). The text is
// trimmed and doubled separators are harmless; "." and ".." stay in the remote
// path (the client drops them). Throws InvalidArgument:
//   "SMB network path must start with \\server\share"
//   "SMB network path must include server and share"
SmbLocation parse_unc_path(std::string_view text);

// A path inside a share as every SMB operation uses it: "\" turned into "/",
// empty, "." and ".." components dropped (not resolved, so a/../b is a/b and
// nothing can climb out of the share), joined by "/".
std::string normalize_smb_remote_path(std::string_view path);

// Joins path parts with "/": each part with "\" turned into "/" and "/"
// stripped from its ends; parts left empty are skipped.
std::string join_smb_remote_path(const std::vector<std::string_view>& parts);

// Who connects to a share. Immutable; the password is never logged.
struct SmbCredentials {
  std::string username;
  std::string password;
  std::string domain;

  // DOMAIN\user when both are given and the user name names no domain of its
  // own (no "\" and no "@"); otherwise the trimmed user name.
  std::string qualified_username() const;
};

// A qualified user name as the authentication exchange takes it: the domain
// before the first "\" and the user after it; a name without "\" (a plain or a
// user principal name) has an empty domain.
std::pair<std::string, std::string> split_qualified_username(std::string_view qualified_username);

}  // namespace vyn_sync
