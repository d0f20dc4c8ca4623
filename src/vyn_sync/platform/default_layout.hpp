// The operating system's default place for the service's files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vyn_sync::platform {

struct DefaultLayout {
  std::filesystem::path config_path;
  std::filesystem::path data_dir;
  std::filesystem::path logs_dir;
};

// Linux: /etc/sync-client/config.yaml, /var/lib/sync-client, /var/log/sync-client.
DefaultLayout linux_default_layout();

// Windows: the "Sync Client" folder under %ProgramData% (or C:\ProgramData),
// returned as the base folder; the caller lays the usual tree under it.
std::filesystem::path windows_program_data_base(const std::optional<std::string>& program_data);

// Reads an environment variable; nullopt when unset.
std::optional<std::string> get_env(const char* name);

constexpr bool is_windows() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

}  // namespace vyn_sync::platform
