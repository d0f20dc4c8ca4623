// Reading and writing standard ZIP archives (DEFLATE, ZIP64): telling whether
// a file is a ZIP archive and extracting one so that nothing can be written
// outside the destination folder (with libzip), and packing a list of files
// in one pass (zlib; zip_archive_writer.cpp). File contents are streamed,
// never held whole in memory.
//
// Thread-safety: every function works on its own archive handle; safe from
// any thread for distinct archives and destinations.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace vyn_sync {

// Whether the file is a readable ZIP archive (an empty file is not). Never throws.
bool is_zip_archive(const std::filesystem::path& path) noexcept;

// The relative path an archive entry is extracted to: "\" counts as a
// separator like "/", a drive ("C:") or UNC ("//server/share") prefix and
// leading separators are dropped, empty, "." and ".." components removed and
// each component made acceptable to the platform. Empty when nothing is left.
std::filesystem::path safe_archive_entry_path(std::string_view entry_name);

// Extracts every entry of `archive` into the existing folder `destination`,
// each at its `safe_archive_entry_path` (entries left empty are skipped;
// names ending in a separator become folders). Links are never created: a
// link entry becomes a regular file holding the link's target text, so later
// entries cannot be written through it. File times and modes are not
// restored. `destination` must not hold links of its own (a fresh folder).
// Throws std::runtime_error for a damaged archive, before writing anything
// when the sizes the archive declares add up to more than the free space of
// the destination's file system ("Not enough free space to extract ..."), and
// for an entry that yields more bytes than it declares (its partial file is
// removed). Throws std::filesystem::filesystem_error naming the cause (a
// name too long for the file system, a full disk) when writing fails; what
// was extracted until then stays.
void extract_zip_archive(const std::filesystem::path& archive, const std::filesystem::path& destination);

// Writes a new archive at `archive_path` (replacing a file there) with one
// DEFLATE entry at the default level per file of `relative_files`, in that
// order, each named by its path below `root` with "/" separators and carrying
// the file's modification time and permission bits. ZIP64 extensions are used
// where sizes, offsets or the entry count need them; no folder entries are
// written, and an empty list gives a valid empty archive. Memory grows with
// the number of entries by their names and a few numbers each. Throws
// std::runtime_error; no archive is left behind on failure.
void write_zip_archive(const std::filesystem::path& archive_path, const std::filesystem::path& root,
                       const std::vector<std::filesystem::path>& relative_files);

}  // namespace vyn_sync
