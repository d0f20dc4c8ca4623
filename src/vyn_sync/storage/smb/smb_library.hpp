// The SMB2/3 client library (Samba's libsmbclient), loaded at run time on
// first use so that a machine without it still runs everything but SMB.
//
// Thread-safety: `smb_library` may be called from any thread. Loading the
// library installs its thread support where the build offers it (see
// smb_thread_support.hpp): the library then keeps its scratch memory per
// thread and guards its own count of live contexts. What stays
// process-wide is the configuration it reads and writes when a context is
// made, set up and freed (and our switch of HOME around that), and connects
// read it: so every call into the library holds `smb_library_mutex()` (see
// `lock_for_network_call`). Its process-wide name cache is kept off by the
// private configuration (smb_configuration.hpp). Only smb_context.cpp and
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

// Held around making, setting up and freeing a context (see the top of this
// file); never across a connect or a file operation while the library runs
// calls in parallel.
std::mutex& smb_library_mutex();

// Held around every call that may talk to a server (connect, open, read,
// write, close, rename, delete). With libsmbclient it holds the library
// mutex, since making a context on another thread races with a connect
// (smb_library.cpp says how it showed); each call is bounded by its
// context's time-out. Windows' own SMB client runs them in parallel.
std::unique_lock<std::mutex> lock_for_network_call(const SmbLibrary& library);

}  // namespace vyn_sync
