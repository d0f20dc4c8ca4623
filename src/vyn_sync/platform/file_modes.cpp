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

}  // namespace vyn_sync::platform
