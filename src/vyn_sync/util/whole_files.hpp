// Files taken whole: reading one (or the one value a small text file holds),
// copying one (or a folder of them) with its permission bits and
// modification time, and the name a file is written under until it is
// complete.
//
// Thread-safety: safe from any thread for distinct destinations; two calls
// of partial_file_name never give the same name.
#pragma once

#include <filesystem>
#include <string>

namespace vyn_sync {

// The file's bytes. Throws std::system_error naming the path when it cannot
// be opened or read, or is a folder.
std::string read_file_content(const std::filesystem::path& path);

// The text of a small file that holds one value (a token, a key, an id),
// less leading and trailing white space as `trim` removes it. Empty when the
// file is missing, cannot be opened or is a folder: to the callers each of
// these means there is no value yet. Never throws for the file's sake.
std::string read_trimmed_text_file(const std::filesystem::path& path);

// Copies `source` to `destination`, replacing a file already there, and gives
// the copy the source's permission bits and modification time. The bytes are
// streamed by the file system, never held whole in memory. The parent folder
// of `destination` must exist. Throws std::filesystem::filesystem_error.
void copy_file_keeping_times(const std::filesystem::path& source, const std::filesystem::path& destination);

// Copies the folder `source` with everything below it to `destination`
// (created with its parents), each file as by `copy_file_keeping_times`.
// Links to files are copied as the files they point to; links to folders
// are not followed. Throws std::filesystem::filesystem_error.
void copy_tree_keeping_times(const std::filesystem::path& source, const std::filesystem::path& destination);

// A hidden sibling name for a file being written: the file is renamed over
// its destination once every byte is in, so readers of the destination see
// the old whole file or the new whole file, never a part, even when the
// writer dies half-way. ".sync-partial-<random uuid>": short, so a
// destination name that fits the file system leaves its partial sibling
// fitting too.
std::string partial_file_name();

}  // namespace vyn_sync
