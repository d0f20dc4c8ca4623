// The settings file reader on any bytes: reading never throws, never crashes.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "vyn_sync/config/settings_file.hpp"
#include "vyn_sync/config/yaml_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("fuzz-settings-" + std::to_string(getpid()) + ".yaml");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  vyn_sync::SettingsFile settings(file, vyn_sync::Logger("fuzz"));
  auto mapping = settings.read();
  // What was read must write back as a document that reads again.
  (void)vyn_sync::parse_yaml(vyn_sync::emit_yaml(vyn_sync::YamlValue::mapping(mapping)));
  return 0;
}
