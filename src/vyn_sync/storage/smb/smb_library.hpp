// The SMB2/3 client library (Samba's libsmbclient), loaded at run time on
// first use so that a machine without it still runs everything but SMB.
//
// Thread-safety: `smb_library` may be called from any thread. libsmbclient
// keeps process-wide state (its configuration, debug set-up and talloc stack
// frames) that is not safe for concurrent use, even across separate contexts,
// so every call into it must hold `smb_library_mutex()`. Only smb_context.cpp
// calls into it.
#pragma once

#include <libsmbclient.h>

#include <mutex>

namespace vyn_sync {

inline constexpr const char* SMB_LIBRARY_FILE_NAME = "libsmbclient.so.0";

// Every libsmbclient entry point this client uses.
#define VYN_SMBCLIENT_SYMBOLS(X)                                                            \
  X(smbc_new_context) X(smbc_init_context) X(smbc_free_context) X(smbc_setConfiguration)    \
  X(smbc_setLogCallback) X(smbc_setDebug) X(smbc_setPort) X(smbc_setOptionUseKerberos)      \
  X(smbc_setOptionFallbackAfterKerberos) X(smbc_setOptionNoAutoAnonymousLogin)              \
  X(smbc_setOptionUseCCache) X(smbc_setOptionSmbEncryptionLevel) X(smbc_setOptionOpenShareMode) \
  X(smbc_setOptionUserData) X(smbc_getOptionUserData) X(smbc_setFunctionAuthDataWithContext) \
  X(smbc_getFunctionStat) X(smbc_getFunctionMkdir) X(smbc_getFunctionOpen)                  \
  X(smbc_getFunctionRead) X(smbc_getFunctionWrite) X(smbc_getFunctionClose)                 \
  X(smbc_getFunctionUnlink)

struct SmbLibrary {
#define VYN_DECLARE_SMBCLIENT_SYMBOL(name) decltype(&::name) name = nullptr;
  VYN_SMBCLIENT_SYMBOLS(VYN_DECLARE_SMBCLIENT_SYMBOL)
#undef VYN_DECLARE_SMBCLIENT_SYMBOL

  // Loads the library of that file name and finds every entry point. Throws
  // SmbDependencyError when the library or one of them is missing.
  static SmbLibrary load(const char* file_name);
};

// The process's library, loaded on the first call. Throws SmbDependencyError
// while it cannot be loaded (each call tries again, so installing the package
// helps without a restart).
const SmbLibrary& smb_library();

// Held around every call into the library (see the top of this file).
std::mutex& smb_library_mutex();

}  // namespace vyn_sync
