#include "vyn_sync/storage/smb/smb_library.hpp"

#include <memory>
#include <string>

#include "vyn_sync/logging/logger.hpp"
#include "vyn_sync/platform/shared_library.hpp"
#include "vyn_sync/storage/smb/smb_errors.hpp"
#include "vyn_sync/storage/smb/smb_thread_support.hpp"

namespace vyn_sync {

#ifdef _WIN32

const SmbLibrary& smb_library() {
  static const SmbLibrary system_client;
  return system_client;
}

#else

SmbLibrary SmbLibrary::load(const char* file_name) {
  std::string error;
  void* handle = platform::load_shared_library(file_name, error);
  if (!handle) {
    Logger().debug("SMB client library %s not loaded: %s", file_name, error);
    throw SmbDependencyError();
  }
  SmbLibrary library;
  bool complete = true;
#define VYN_FIND_SMBCLIENT_SYMBOL(name)                                                                  \
  library.name = reinterpret_cast<decltype(library.name)>(platform::find_library_symbol(handle, #name)); \
  if (!library.name) {                                                                                   \
    Logger().debug("SMB client library %s lacks %s", file_name, #name);                                  \
    complete = false;                                                                                    \
  }
  VYN_SMBCLIENT_SYMBOLS(VYN_FIND_SMBCLIENT_SYMBOL)
#undef VYN_FIND_SMBCLIENT_SYMBOL
  if (!complete) throw SmbDependencyError();
  library.runs_calls_in_parallel = install_smb_thread_support(handle);
  if (!library.runs_calls_in_parallel) Logger().debug("SMB client library %s has no thread support", file_name);
  return library;
}

const SmbLibrary& smb_library() {
  static std::mutex loading;
  static std::unique_ptr<const SmbLibrary> loaded;
  std::lock_guard lock(loading);
  if (!loaded) loaded = std::make_unique<const SmbLibrary>(SmbLibrary::load(SMB_LIBRARY_FILE_NAME));
  return *loaded;
}

#endif

std::mutex& smb_library_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::unique_lock<std::mutex> lock_for_network_call(const SmbLibrary& library) {
#ifdef _WIN32
  if (library.runs_calls_in_parallel) return {};
#else
  // Making a context writes the library's process-wide configuration (its
  // log level among it), which a connect on another thread reads meanwhile:
  // under load 4 of 16 runs of three threads connecting in parallel failed
  // inside the library with ENOMEM or EINVAL. Until contexts are made once
  // and kept, a network call holds the library mutex like a context's
  // making and freeing do.
  (void)library;
#endif
  return std::unique_lock(smb_library_mutex());
}

}  // namespace vyn_sync
