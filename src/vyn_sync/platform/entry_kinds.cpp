/*
 * Classifies a path from a single attribute query, which is lstat on POSIX and
 * GetFileAttributesExW on Windows. Both branches test for a link before anything else and fill in
 * a size just for regular files. A failed query returns the default status, which is missing.
 */
#include "vyn_sync/platform/entry_kinds.hpp"

#ifdef _WIN32
#include <windows.h>

#include "vyn_sync/platform/file_names.hpp"
#else
#include <sys/stat.h>
#endif

namespace vyn_sync::platform {

EntryStatus entry_status_no_follow(const std::string& path) noexcept {
#ifdef _WIN32
  // The C++ library there does not see links or junctions: ask for the
  // reparse point attribute directly.
  WIN32_FILE_ATTRIBUTE_DATA data;
  std::filesystem::path native;
  try {
    native = path_from_utf8(path);
  } catch (...) {
    return {};  // not UTF-8: no such file can exist
  }
  if (!GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data)) return {};
  // Must come before the folder test: a junction or folder link carries both attributes and would
  // otherwise be reported as a folder.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return {EntryKind::link};
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {EntryKind::folder};
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return {EntryKind::other};
  // The size arrives in two 32-bit halves; high 1 and low 5 give 4294967296 + 5 = 4294967301.
  // Without the cast the shift would be done in 32 bits.
  return {EntryKind::regular, (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
#else
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return {};
  if (S_ISLNK(status.st_mode)) return {EntryKind::link};
  if (S_ISDIR(status.st_mode)) return {EntryKind::folder};
  // Sockets, FIFOs and devices end up here.
  if (!S_ISREG(status.st_mode)) return {EntryKind::other};
  return {EntryKind::regular, static_cast<std::uint64_t>(status.st_size)};
#endif
}

EntryKind entry_kind_no_follow(const std::string& path) noexcept { return entry_status_no_follow(path).kind; }

}  // namespace vyn_sync::platform
