#include "vyn_sync/platform/file_modes.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace vyn_sync::platform {

void set_file_mode(const std::filesystem::path& path, unsigned mode) noexcept {
#ifndef _WIN32
  (void)::chmod(path.c_str(), static_cast<mode_t>(mode));
#else
  (void)path;
  (void)mode;
#endif
}

void remove_other_access(const std::filesystem::path& path) noexcept {
#ifndef _WIN32
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) return;
  mode_t mode = status.st_mode & 07777;
  if ((mode & S_IRWXO) != 0) (void)::chmod(path.c_str(), mode & ~static_cast<mode_t>(S_IRWXO));
#else
  (void)path;
#endif
}

#ifndef _WIN32
namespace {
void share_entry_with_group(const std::filesystem::path& path) noexcept {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return;
  if (S_ISDIR(status.st_mode)) {
    (void)::chmod(path.c_str(), GROUP_SHARED_FOLDER_MODE);
  } else if (S_ISREG(status.st_mode)) {
    mode_t mode = (status.st_mode & 0770) | GROUP_READ_WRITE_MODE;
    (void)::chmod(path.c_str(), mode);
  }
}
}  // namespace
#endif

void share_tree_with_group(const std::filesystem::path& folder) noexcept {
#ifndef _WIN32
  share_entry_with_group(folder);
  std::error_code error;
  std::filesystem::recursive_directory_iterator entries(folder, error), end;
  for (; !error && entries != end; entries.increment(error)) share_entry_with_group(entries->path());
#else
  (void)folder;
#endif
}

}  // namespace vyn_sync::platform
