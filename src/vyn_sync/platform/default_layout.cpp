#include "vyn_sync/platform/default_layout.hpp"

#include <cstdlib>

#include "vyn_sync/platform/file_names.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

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
  return path_from_utf8(base + "Sync Client");
}

std::optional<std::string> get_env(const char* name) {
#ifdef _WIN32
  // The wide environment, so a value outside the ANSI code page (a user's
  // folder name) arrives intact, as UTF-8.
  std::wstring wide_name;
  for (const char* c = name; *c; ++c) wide_name += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  const wchar_t* wide = _wgetenv(wide_name.c_str());
  if (!wide) return std::nullopt;
  return native_utf8(std::filesystem::path(wide));
#else
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
#endif
}

}  // namespace vyn_sync::platform
