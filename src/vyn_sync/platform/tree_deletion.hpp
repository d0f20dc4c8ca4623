// Deleting a folder tree without ever passing through a link.
//
// On Windows the C++ library's directory walks (and so remove_all) do not
// see symbolic links to folders or junctions and go through them, deleting
// what they point at; the version here looks at each entry's reparse point
// itself. Elsewhere the library already treats links as entries of their own.
//
// Thread-safety: safe from any thread for distinct trees.
#pragma once

#include <filesystem>

namespace vyn_sync::platform {

// Whether std::filesystem tells links from what they point at on this
// system, so its walks and remove_all never leave the tree they started in.
#ifdef _WIN32
inline constexpr bool FILESYSTEM_LIBRARY_SEES_LINKS = false;
#else
inline constexpr bool FILESYSTEM_LIBRARY_SEES_LINKS = true;
#endif

// Removes `root` and everything below it. A link or junction (the root
// included) is removed itself; its target is never touched. A missing root
// is no error. On Windows a file that another program holds open without
// sharing deletion is found before anything is deleted: the tree stays
// whole and std::filesystem::filesystem_error names that file. Once
// deleting has begun, an entry that cannot be removed is skipped, the rest
// is removed, and the first failure is thrown.
void delete_tree_without_following_links(const std::filesystem::path& root);

}  // namespace vyn_sync::platform
