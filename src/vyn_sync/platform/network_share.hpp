// Signing in to a network share with the operating system's own SMB client
// (Windows), so that its files can then be reached by UNC path.
//
// Thread-safety: safe from any thread.
#pragma once

#include <string>

namespace vyn_sync::platform {

// Windows: connects \\server\share (`share_unc`) for this process's logon
// session with the user name (domain\user or a principal name) and
// password given; an empty user name uses the session's own credentials.
// A share the session is already connected to is no error. Returns 0, or an
// errno value saying why not (EACCES for refused credentials, ENOENT for an
// unknown share or server, EIO otherwise) with `message` set. Elsewhere there
// is no such client: ENOTSUP.
int connect_network_share(const std::string& share_unc, const std::string& user, const std::string& password,
                          std::string& message);

}  // namespace vyn_sync::platform
