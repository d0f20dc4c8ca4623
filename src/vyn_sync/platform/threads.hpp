// Thread naming, so threads show their role in debuggers and process lists,
// and thread priority.
#pragma once

#include <string>

namespace vyn_sync::platform {

// Names the calling thread (Linux keeps the first 15 characters).
void set_current_thread_name(const std::string& name) noexcept;

// Gives the calling thread the smallest share of a busy processor (the
// highest nice value, and on Linux the idle scheduling class, which yields at
// once to any other thread that wakes); on an idle processor it runs at full
// speed. Best effort: where the system refuses, nothing changes.
void make_current_thread_background() noexcept;

}  // namespace vyn_sync::platform
