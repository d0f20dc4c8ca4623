// File permission modes. On Windows there are none: the calls do nothing.
#pragma once

#include <filesystem>

namespace vyn_sync::platform {

inline constexpr unsigned OWNER_ONLY_MODE = 0600;
inline constexpr unsigned TOKEN_FILE_MODE = 0640;
inline constexpr unsigned GROUP_READ_WRITE_MODE = 0660;

// Sets the mode; failures are ignored (the callers treat modes as best effort).
void set_file_mode(const std::filesystem::path& path, unsigned mode) noexcept;

}  // namespace vyn_sync::platform
