// sync-service: the background sync service.
#include "vyn_sync/platform/stop_signals.hpp"
#include "vyn_sync/service/runtime.hpp"
#include "vyn_sync/storage/smb/smb_configuration.hpp"

int main() {
  // Before any thread exists, so every thread inherits the blocked mask and
  // the stop signals reach only the runtime's watcher, and so the SMB client
  // settles its configuration while no other thread reads the environment.
  vyn_sync::platform::block_stop_signals();
  vyn_sync::prepare_smb_client();
  return vyn_sync::run();
}
