// Error kinds of the SMB client.
//
// Thread-safety: plain exception types.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace vyn_sync {

inline constexpr const char* SMB_DEPENDENCY_MESSAGE =
    "SMB support needs the SMB client package installed (Debian/Ubuntu: libsmbclient, Fedora/RHEL: libsmbclient)";

// The machine has no SMB client library; raised by the first SMB operation,
// never at start-up.
struct SmbDependencyError : std::runtime_error {
  SmbDependencyError() : std::runtime_error(SMB_DEPENDENCY_MESSAGE) {}
};

// An SMB operation the server or the network refused: connecting,
// authenticating, reaching the share, opening, reading, writing or deleting.
// `code()` holds the POSIX error the client library reported (EACCES for a
// refused log-in, ENOENT for a missing share or file, ECONNREFUSED ...).
struct SmbError : std::system_error {
  SmbError(int error_number, const std::string& what)
      : std::system_error(error_number, std::generic_category(), what) {}
};

}  // namespace vyn_sync
