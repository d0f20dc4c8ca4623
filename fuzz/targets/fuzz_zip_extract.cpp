// Extraction of any archive bytes into a sandbox folder: nothing is written
// outside the folder, and a broken archive is an error, not a crash.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "vyn_sync/engine/checkout/zip_archive.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path root = fs::temp_directory_path() / ("fuzz-zip-" + std::to_string(getpid()));
  const fs::path archive = root / "in.zip", sandbox = root / "box" / "sandbox";
  fs::remove_all(root);
  fs::create_directories(sandbox);
  {
    std::ofstream out(archive, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    vyn_sync::extract_zip_archive(archive, sandbox);
  } catch (const std::exception&) {
  }
  // Only the archive and the sandbox may exist beside each other.
  for (const auto& entry : fs::directory_iterator(root))
    if (entry.path() != archive && entry.path() != root / "box") __builtin_trap();
  for (const auto& entry : fs::directory_iterator(root / "box"))
    if (entry.path() != sandbox) __builtin_trap();
  fs::remove_all(root);
  return 0;
}
