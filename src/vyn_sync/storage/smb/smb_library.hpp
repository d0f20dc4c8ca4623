// The SMB2/3 client library (Samba's libsmbclient), loaded at run time on
// first use so that a machine without it still runs everything but SMB.
//
// Thread-safety: `smb_library` may be called from any thread. Loading the
// library installs its thread support where the build offers it (see
// smb_thread_support.hpp): each thread then has its own scratch state, and
// calls on separate contexts may run at once, except those that touch the
// library's process-wide state: making, setting up and freeing a context
// (configuration, debug set-up) and whatever may connect to a server (name
// cache, authentication set-up). Those hold `smb_library_mutex()`; see
// `lock_for_file_transfer` for the rest. Only smb_context.cpp and
// smb_configuration.cpp call into the library.
#pragma once

#ifndef _WIN32
#include <libsmbclient.h>
#endif

#include <mutex>

namespace vyn_sync {

#ifdef _WIN32

// Windows reaches shares with its own SMB client (smb_context_windows.cpp):
// there is no library to load, and calls on separate contexts run at once.
struct SmbLibrary {
  bool runs_calls_in_parallel = true;
};

#else

inline constexpr const char* SMB_LIBRARY_FILE_NAME = "libsmbclient.so.0";

// Every libsmbclient entry point this client uses, one a line.
#define VYN_SMBCLIENT_SYMBOLS(X)         \
  X(smbc_new_context)                    \
  X(smbc_init_context)                   \
  X(smbc_free_context)                   \
  X(smbc_setConfiguration)               \
  X(smbc_setLogCallback)                 \
  X(smbc_setDebug)                       \
  X(smbc_setPort)                        \
  X(smbc_setOptionUseKerberos)           \
  X(smbc_setOptionFallbackAfterKerberos) \
  X(smbc_setOptionNoAutoAnonymousLogin)  \
  X(smbc_setOptionUseCCache)             \
  X(smbc_setOptionSmbEncryptionLevel)    \
  X(smbc_setOptionOpenShareMode)         \
  X(smbc_setOptionUserData)              \
  X(smbc_getOptionUserData)              \
  X(smbc_setFunctionAuthDataWithContext) \
  X(smbc_getFunctionStat)                \
  X(smbc_getFunctionMkdir)               \
  X(smbc_getFunctionOpen)                \
  X(smbc_getFunctionRead)                \
  X(smbc_getFunctionWrite)               \
  X(smbc_getFunctionClose)               \
  X(smbc_getFunctionUnlink)              \
  X(smbc_getFunctionRename)

struct SmbLibrary {
#define VYN_DECLARE_SMBCLIENT_SYMBOL(name) decltype(&::name) name = nullptr;
  VYN_SMBCLIENT_SYMBOLS(VYN_DECLARE_SMBCLIENT_SYMBOL)
#undef VYN_DECLARE_SMBCLIENT_SYMBOL

  // Whether the library's thread support is installed, so that calls on
  // separate contexts may run at once.
  bool runs_calls_in_parallel = false;

  // Loads the library of that file name and finds every entry point. Throws
  // SmbDependencyError when the library or one of them is missing.
  static SmbLibrary load(const char* file_name);
};

#endif

// The process's library, loaded on the first call. Throws SmbDependencyError
// while it cannot be loaded (each call tries again, so installing the package
// helps without a restart).
const SmbLibrary& smb_library();

// Held around every call that makes, sets up, frees or may connect a
// context (see the top of this file).
std::mutex& smb_library_mutex();

// Held around a transfer on an open file (read, write, close): such a call
// works on its own context's connection alone, so it holds the library mutex
// only when the library cannot run calls in parallel.
std::unique_lock<std::mutex> lock_for_file_transfer(const SmbLibrary& library);

}  // namespace vyn_sync
