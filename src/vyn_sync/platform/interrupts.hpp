// The terminal's interrupt (Ctrl-C: SIGINT; on Windows the console's Ctrl-C
// and Ctrl-Break events) for a command-line tool that stops a wait on it
// instead of dying at once.
//
// Thread-safety: one InterruptCatcher at a time in a process, as there is
// one interrupt handler; the flag it sets may be read from any thread.
#pragma once

#include <atomic>

namespace vyn_sync::platform {

// While it lives, an interrupt sets `flag` instead of ending the process; the
// handling in place before comes back when it goes. The flag must outlive it.
class InterruptCatcher {
 public:
  explicit InterruptCatcher(std::atomic<bool>& flag);
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;
};

// Ends the process as an interrupt nobody catches does, so a calling shell
// sees Ctrl-C rather than a normal exit and stops its script too. Flush the
// output first. Returns only when the calling thread blocks SIGINT.
void end_process_as_interrupted();

}  // namespace vyn_sync::platform
