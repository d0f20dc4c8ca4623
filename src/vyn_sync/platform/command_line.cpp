/*
 * Builds the list from the wide command line on Windows, falling back to main's argv when that
 * cannot be split; elsewhere argv is used directly.
 */
#include "vyn_sync/platform/command_line.hpp"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include "vyn_sync/platform/file_names.hpp"
#endif

namespace vyn_sync::platform {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
#ifdef _WIN32
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(native_utf8(std::filesystem::path(wide[i])));
    LocalFree(wide);
    return arguments;
  }
#endif
  // With argc 0 the offset is 0 too, giving an empty range instead of one that starts past its
  // end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace vyn_sync::platform
