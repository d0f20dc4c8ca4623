#include "vyn_sync/platform/c_files.hpp"

#ifdef _WIN32
#include <cerrno>
#include <string>
#endif

namespace vyn_sync::platform {

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  std::wstring wide_mode;
  for (const char* c = mode; *c; ++c) {
    // The Windows C library has no "x": "wbx" is asked as create-new below.
    if (*c != 'x') wide_mode += static_cast<wchar_t>(*c);
  }
  if (std::string_view(mode).find('x') != std::string_view::npos) {
    std::error_code ignored;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) {
      errno = EEXIST;
      return nullptr;
    }
  }
  return _wfopen(path.c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace vyn_sync::platform
