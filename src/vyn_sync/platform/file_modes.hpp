// File permission modes. On Windows there are none: the calls do nothing.
#pragma once

#include <filesystem>

namespace vyn_sync::platform {

inline constexpr unsigned OWNER_ONLY_MODE = 0600;
inline constexpr unsigned TOKEN_FILE_MODE = 0640;
inline constexpr unsigned GROUP_READ_WRITE_MODE = 0660;
inline constexpr unsigned GROUP_SHARED_FOLDER_MODE = 02770;

// Sets the mode; failures are ignored (the callers treat modes as best effort).
void set_file_mode(const std::filesystem::path& path, unsigned mode) noexcept;

// Takes every permission of other users (neither owner nor group) away from
// an existing file or folder, keeping the owner's and the group's; a missing
// one, another kind of entry or a failure is ignored. Files the process creates get their mode less its
// umask, so this is how a file holding state stays private whatever the
// umask was.
void remove_other_access(const std::filesystem::path& path) noexcept;

// Opens a folder tree the service made to its group, for members who edit
// it as themselves: every folder becomes 2770 (the set-group-id bit makes
// what they add inherit the group) with a default ACL that keeps what they
// add group-writable whatever their umask (where the file system has ACLs),
// and every regular file gains the group's read and write, keeping its
// execute bits; other users lose all access.
// Links are not followed; failures are ignored like set_file_mode's.
void share_tree_with_group(const std::filesystem::path& folder) noexcept;

}  // namespace vyn_sync::platform
