#include "vyn_sync/platform/home_directory.hpp"

#include "vyn_sync/platform/default_layout.hpp"
#include "vyn_sync/platform/file_names.hpp"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace vyn_sync::platform {

std::optional<std::filesystem::path> home_directory() {
#ifdef _WIN32
  auto profile = get_env("USERPROFILE");
  if (profile && !profile->empty()) return path_from_utf8(*profile);
#else
  auto home = get_env("HOME");
  if (home && !home->empty()) return std::filesystem::path(*home);
  // A service started without HOME still has an entry in the user database.
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return std::filesystem::path(entry->pw_dir);
#endif
  return std::nullopt;
}

}  // namespace vyn_sync::platform
