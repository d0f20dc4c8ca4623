// sync-service: the background sync service.
#include "vyn_sync/platform/stop_signals.hpp"
#include "vyn_sync/service/runtime.hpp"

int main() {
  // Before any thread exists, so every thread inherits the blocked mask and
  // the stop signals reach only the runtime's watcher.
  vyn_sync::platform::block_stop_signals();
  return vyn_sync::run();
}
