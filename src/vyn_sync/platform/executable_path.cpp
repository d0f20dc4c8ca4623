/*
 * Reads Linux's /proc link to the running binary and normalises the target; an error in either
 * step gives an empty path.
 */
#include "vyn_sync/platform/executable_path.hpp"

namespace vyn_sync::platform {

std::filesystem::path current_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return std::filesystem::weakly_canonical(path, error);
}

}  // namespace vyn_sync::platform
