/*
 * Wraps the system's loader behind plain `void*` handles, with the failure reason as text.
 */
#include "vyn_sync/platform/shared_library.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vyn_sync::platform {

void* load_shared_library(const char* file_name, std::string& error) {
#ifdef _WIN32
  HMODULE library = LoadLibraryA(file_name);
  if (!library) error = "LoadLibrary failed with error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(library);
#else
  // RTLD_NOW makes unresolved functions fail here, not at their first call; RTLD_LOCAL keeps the
  // symbols from libraries loaded later.
  void* library = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = dlerror();
    error = reason ? reason : "dlopen failed";
  }
  return library;
#endif
}

void* find_library_symbol(void* library, const char* symbol) {
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), symbol));
#else
  return dlsym(library, symbol);
#endif
}

}  // namespace vyn_sync::platform
