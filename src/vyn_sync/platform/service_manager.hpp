// Tells a service manager how the service's start and stop go. On Linux this
// is systemd's readiness protocol (a unit of Type=notify waits for "ready");
// elsewhere, or when the service was not started by systemd, nothing happens.
#pragma once

namespace vyn_sync::platform {

// The service answers its control port and runs its scheduler.
void notify_service_ready() noexcept;
// The service has begun to stop.
void notify_service_stopping() noexcept;

}  // namespace vyn_sync::platform
