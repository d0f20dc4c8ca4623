/*
 * Returns the process's own id and its parent's; POSIX has a call for each, while Windows needs a
 * search through a snapshot of all processes for the parent.
 */
#include "vyn_sync/platform/process_ids.hpp"

#ifdef _WIN32
#include <windows.h>
// tlhelp32.h needs the types of windows.h first.
#include <tlhelp32.h>
#else
#include <unistd.h>
#endif

namespace vyn_sync::platform {

#ifdef _WIN32

long long current_process_id() noexcept { return static_cast<long long>(GetCurrentProcessId()); }

// The parent is recorded only in the system's process list.
long long parent_process_id() noexcept {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = GetCurrentProcessId();
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is filled in beforehand.
  entry.dwSize = sizeof entry;
  // Stays 0 if the list cannot be walked or has no entry for this process.
  long long parent = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = static_cast<long long>(entry.th32ParentProcessID);
      break;
    }
  }
  CloseHandle(snapshot);
  return parent;
}

#else

long long current_process_id() noexcept { return static_cast<long long>(::getpid()); }

long long parent_process_id() noexcept { return static_cast<long long>(::getppid()); }

#endif

}  // namespace vyn_sync::platform
