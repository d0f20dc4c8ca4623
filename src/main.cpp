// sync-service: the background sync service.
#include "vyn_sync/platform/broken_pipes.hpp"
#include "vyn_sync/platform/stop_signals.hpp"
#include "vyn_sync/service/runtime.hpp"

int main() {
  // Before any thread exists, so every thread inherits the blocked mask and
  // the stop signals reach only the runtime's watcher, and a peer hanging up
  // mid-write fails that write instead of ending the service.
  vyn_sync::platform::block_stop_signals();
  vyn_sync::platform::ignore_broken_pipe_signal();
  return vyn_sync::run();
}
