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

}  // namespace vyn_sync::platform
