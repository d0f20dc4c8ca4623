#include "vyn_sync/platform/default_layout.hpp"

#include <cstdlib>

namespace vyn_sync::platform {

DefaultLayout linux_default_layout() {
  return DefaultLayout{std::filesystem::path("/etc") / "sync-client" / "config.yaml",
                       std::filesystem::path("/var/lib") / "sync-client",
                       std::filesystem::path("/var/log") / "sync-client"};
}

std::filesystem::path windows_program_data_base(const std::optional<std::string>& program_data) {
  // Joined as text: this code also computes the Windows layout on other systems in tests.
  std::string base = program_data.value_or("C:\\ProgramData");
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  return std::filesystem::path(base + "Sync Client");
}

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace vyn_sync::platform
