// The change check of a sandbox against a stored baseline manifest of any
// bytes: it never crashes, and it agrees with the plain text comparison.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "vyn_sync/engine/checkout/sandbox_files.hpp"

namespace {

// A small sandbox: two files in two folders, made once per process.
std::filesystem::path sandbox() {
  const auto root = std::filesystem::temp_directory_path() / ("fuzz-manifest-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "PLC");
  std::ofstream(root / "project.sln") << "solution";
  std::ofstream(root / "PLC" / "MAIN.TcPOU") << "PROGRAM MAIN";
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path folder = sandbox();
  static const std::string current = vyn_sync::build_manifest_text(folder);
  const std::string baseline(reinterpret_cast<const char*>(data), size);
  if (vyn_sync::manifest_differs(folder, baseline) != (baseline != current)) std::abort();
  return 0;
}
