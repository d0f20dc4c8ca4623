#include "vyn_sync/platform/entry_kinds.hpp"

#ifdef _WIN32
#include <filesystem>
#else
#include <sys/stat.h>
#endif

namespace vyn_sync::platform {

EntryKind entry_kind_no_follow(const std::string& path) noexcept {
#ifdef _WIN32
  std::error_code error;
  auto status = std::filesystem::symlink_status(std::filesystem::u8path(path), error);
  if (error || !std::filesystem::exists(status)) return EntryKind::missing;
  if (std::filesystem::is_symlink(status)) return EntryKind::link;
  if (std::filesystem::is_directory(status)) return EntryKind::folder;
  return std::filesystem::is_regular_file(status) ? EntryKind::regular : EntryKind::other;
#else
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return EntryKind::missing;
  if (S_ISLNK(status.st_mode)) return EntryKind::link;
  if (S_ISDIR(status.st_mode)) return EntryKind::folder;
  return S_ISREG(status.st_mode) ? EntryKind::regular : EntryKind::other;
#endif
}

}  // namespace vyn_sync::platform
