// Thread naming, so threads show their role in debuggers and process lists.
#pragma once

#include <string>

namespace vyn_sync::platform {

// Names the calling thread (Linux keeps the first 15 characters).
void set_current_thread_name(const std::string& name) noexcept;

}  // namespace vyn_sync::platform
