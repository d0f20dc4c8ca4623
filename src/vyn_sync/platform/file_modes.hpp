// File permission modes. On Windows there are none: the calls do nothing.
#pragma once

#include <filesystem>

namespace vyn_sync::platform {

inline constexpr unsigned OWNER_ONLY_MODE = 0600;
inline constexpr unsigned TOKEN_FILE_MODE = 0640;
inline constexpr unsigned GROUP_READ_WRITE_MODE = 0660;

// Sets the mode; failures are ignored (the callers treat modes as best effort).
void set_file_mode(const std::filesystem::path& path, unsigned mode) noexcept;

// Takes every permission of other users (neither owner nor group) away from
// an existing file or folder, keeping the owner's and the group's; a missing
// one, another kind of entry or a failure is ignored. Files the process creates get their mode less its
// umask, so this is how a file holding state stays private whatever the
// umask was.
void remove_other_access(const std::filesystem::path& path) noexcept;

}  // namespace vyn_sync::platform
