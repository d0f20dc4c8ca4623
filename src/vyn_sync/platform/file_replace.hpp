// Crash-safe replacement of a whole file: the new content goes to a new file
// in the same folder, is flushed to the disk, and is then renamed over the old
// one, so a reader (or a machine that loses power) sees either the old file or
// the new one, never a half-written file. Thread-safe for different paths;
// callers serialise writers of one path.
#pragma once

#include <filesystem>
#include <string_view>

namespace vyn_sync::platform {

// Replaces the content of `path` (which need not exist; its folder must).
// An existing file's permission mode is kept; a new file is created with
// `new_file_mode` less the process's umask (ignored on Windows). Throws
// std::system_error naming the path when any step fails; the previous file
// is then left untouched and no temporary file remains.
void replace_file_contents(const std::filesystem::path& path, std::string_view content, unsigned new_file_mode = 0666);

// The same, except that the new file gets `mode` (less the umask, then set
// exactly) whatever the replaced entry was: for a file whose old mode must
// not carry over, not even for the moment before a chmod.
void replace_file_contents_with_mode(const std::filesystem::path& path, std::string_view content, unsigned mode);

// Deletes the temporary files that replacements of `path` left behind when
// the process was killed before their rename. Only the one writer of `path`
// may call it, while no replacement of it runs. Returns how many it deleted;
// a file that cannot be deleted is skipped.
int remove_replacement_leftovers(const std::filesystem::path& path) noexcept;

}  // namespace vyn_sync::platform
