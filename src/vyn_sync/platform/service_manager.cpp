#include "vyn_sync/platform/service_manager.hpp"

#if defined(__linux__) && defined(VYN_HAVE_SYSTEMD)
#include <systemd/sd-daemon.h>
#endif

namespace vyn_sync::platform {

namespace {
void notify(const char* state) noexcept {
#if defined(__linux__) && defined(VYN_HAVE_SYSTEMD)
  // Without NOTIFY_SOCKET (not started by systemd) this does nothing.
  (void)sd_notify(0, state);
#else
  (void)state;
#endif
}
}  // namespace

void notify_service_ready() noexcept { notify("READY=1"); }
void notify_service_stopping() noexcept { notify("STOPPING=1"); }

}  // namespace vyn_sync::platform
