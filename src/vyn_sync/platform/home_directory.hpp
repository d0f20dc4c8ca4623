// The home folder of the user the process runs as.
#pragma once

#include <filesystem>
#include <optional>

namespace vyn_sync::platform {

// HOME on Linux (else the user database's entry), USERPROFILE on Windows;
// nullopt when neither is known.
std::optional<std::filesystem::path> home_directory();

}  // namespace vyn_sync::platform
