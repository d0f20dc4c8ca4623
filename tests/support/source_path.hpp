// Test support: the path of a file of the source tree named by __FILE__.
// With cached compiler output __FILE__ is relative to the build folder (the
// compiler's working folder), where every test and bench executable lives,
// so tests find their scripts whatever folder they are started from.
#pragma once

#include <filesystem>

namespace vyn_sync::test_support {

inline std::filesystem::path source_path_of(const char* file) {
  std::filesystem::path path(file);
  if (path.is_absolute()) return path;
  return std::filesystem::canonical("/proc/self/exe").parent_path() / path;
}

}  // namespace vyn_sync::test_support
