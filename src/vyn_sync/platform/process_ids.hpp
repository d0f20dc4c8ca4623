// The system's ids of this process and of the process that started it, as
// diagnostics record them.
//
// Thread-safety: safe from any thread.
#pragma once

namespace vyn_sync::platform {

long long current_process_id() noexcept;

// 0 when the system no longer knows it (Windows keeps no parent link: a
// parent that has ended cannot be told).
long long parent_process_id() noexcept;

}  // namespace vyn_sync::platform
