// Loading a shared library at run time, so an optional facility (the SMB
// client library) can be missing without stopping the program from starting.
//
// Thread-safety: both functions may be called from any thread.
#pragma once

#include <string>

namespace vyn_sync::platform {

// Loads the library by its file name (searched the usual way) and keeps it
// loaded for the life of the process. Returns nullptr and sets `error` to the
// loader's reason when it cannot.
void* load_shared_library(const char* file_name, std::string& error);

// The address of an exported symbol of a loaded library; nullptr when absent.
void* find_library_symbol(void* library, const char* symbol);

}  // namespace vyn_sync::platform
