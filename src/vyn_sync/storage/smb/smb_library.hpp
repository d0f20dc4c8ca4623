// The SMB2/3 client library (Samba's libsmbclient), loaded at run time on
// first use so that a machine without it still runs everything but SMB.
//
// Thread-safety: `smb_library` may be called from any thread. Loading the
// library installs its thread support where the build offers it (see
// smb_thread_support.hpp). The library then keeps its scratch memory per
// thread and guards its own count of live contexts, and a context used by
// one thread at a time may talk to its server while other threads use
// theirs: what stays process-wide is the configuration it reads when a
// context is made and set up (and our switch of HOME around that), and what
// freeing a context touches (freed in parallel with other threads' connects,
// those fail), so making, setting up and freeing a context hold
// `smb_library_mutex()`; connecting and file operations do not (see
// `lock_for_network_call`). Its
// process-wide name cache is kept off by the private configuration
// (smb_configuration.hpp). Without thread support every call holds the
// mutex. Only smb_context.cpp and smb_configuration.cpp call into the
// library.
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
// write, close, rename, delete): such a call works on its own
// context alone, so it holds the library mutex only when the library cannot
// run calls in parallel. A slow or dead server then costs only the callers
// of its own contexts, each bounded by the context's time-out.
std::unique_lock<std::mutex> lock_for_network_call(const SmbLibrary& library);

}  // namespace vyn_sync
