// The running program's executable, links resolved.
#pragma once

#include <filesystem>

namespace vyn_sync::platform {

// Empty when it cannot be determined.
std::filesystem::path current_executable_path();

}  // namespace vyn_sync::platform
