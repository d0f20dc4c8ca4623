/*
 * Connects a disk share through the Windows networking API without assigning a drive letter, then
 * reduces the many system results to 0 or one of three errno values with a message. On success
 * `message` is left as it was.
 */
#include "vyn_sync/platform/network_share.hpp"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#include <winnetwk.h>

#include "vyn_sync/platform/file_names.hpp"
#endif

namespace vyn_sync::platform {

int connect_network_share(const std::string& share_unc, const std::string& user, const std::string& password,
                          std::string& message) {
#ifdef _WIN32
  std::wstring remote = path_from_utf8(share_unc).native();
  std::wstring wide_user = path_from_utf8(user).native();
  std::wstring wide_password = path_from_utf8(password).native();
  NETRESOURCEW resource{};
  resource.dwType = RESOURCETYPE_DISK;
  resource.lpRemoteName = remote.data();
  // Null for both makes Windows use the session's own credentials; an empty password string would
  // instead mean "no password". CONNECT_TEMPORARY keeps the connection from being remembered for
  // later logons.
  DWORD result = WNetAddConnection2W(&resource, user.empty() ? nullptr : wide_password.c_str(),
                                     user.empty() ? nullptr : wide_user.c_str(), CONNECT_TEMPORARY);
  // Unlike a plain memset before the buffer is freed, this wipe cannot be optimised away.
  SecureZeroMemory(wide_password.data(), wide_password.size() * sizeof(wchar_t));
  switch (result) {
    case NO_ERROR:
    case ERROR_SESSION_CREDENTIAL_CONFLICT:  // already connected as another user: the files decide
      return 0;
    case ERROR_ACCESS_DENIED:
    case ERROR_LOGON_FAILURE:
    case ERROR_INVALID_PASSWORD: message = "the server refused the user name or password"; return EACCES;
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NO_NET_OR_BAD_PATH: message = "no such server or share"; return ENOENT;
    default: message = "the system's SMB client failed with error " + std::to_string(result); return EIO;
  }
#else
  (void)share_unc;
  (void)user;
  (void)password;
  message = "this system has no SMB client of its own";
  return ENOTSUP;
#endif
}

}  // namespace vyn_sync::platform
