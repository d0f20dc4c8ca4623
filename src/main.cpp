// sync-service: the background sync service.
#include "vyn_sync/platform/broken_pipes.hpp"
#include "vyn_sync/platform/free_memory.hpp"
#include "vyn_sync/platform/stop_signals.hpp"
#include "vyn_sync/service/runtime/runtime.hpp"
#include "vyn_sync/storage/smb/smb_configuration.hpp"

int main() {
  // Before any thread exists, so every thread inherits the blocked mask and
  // the stop signals reach only the runtime's watcher, a peer hanging up
  // mid-write fails that write instead of ending the service, and the SMB
  // client settles its configuration while no other thread reads the
  // environment; one heap, so a large cycle's memory goes back after it.
  vyn_sync::platform::block_stop_signals();
  vyn_sync::platform::use_one_heap();
  vyn_sync::platform::ignore_broken_pipe_signal();
  vyn_sync::prepare_smb_client();
  return vyn_sync::run();
}
