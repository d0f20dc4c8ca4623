#include "vyn_sync/platform/entry_kinds.hpp"

#ifdef _WIN32
#include <filesystem>
#else
#include <sys/stat.h>
#endif

namespace vyn_sync::platform {

EntryStatus entry_status_no_follow(const std::string& path) noexcept {
#ifdef _WIN32
  std::error_code error;
  auto native = std::filesystem::u8path(path);
  auto status = std::filesystem::symlink_status(native, error);
  if (error || !std::filesystem::exists(status)) return {};
  if (std::filesystem::is_symlink(status)) return {EntryKind::link};
  if (std::filesystem::is_directory(status)) return {EntryKind::folder};
  if (!std::filesystem::is_regular_file(status)) return {EntryKind::other};
  auto size = std::filesystem::file_size(native, error);
  return error ? EntryStatus{} : EntryStatus{EntryKind::regular, size};
#else
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return {};
  if (S_ISLNK(status.st_mode)) return {EntryKind::link};
  if (S_ISDIR(status.st_mode)) return {EntryKind::folder};
  if (!S_ISREG(status.st_mode)) return {EntryKind::other};
  return {EntryKind::regular, static_cast<std::uint64_t>(status.st_size)};
#endif
}

EntryKind entry_kind_no_follow(const std::string& path) noexcept { return entry_status_no_follow(path).kind; }

}  // namespace vyn_sync::platform
