#include "vyn_sync/config/settings_file.hpp"

#include "vyn_sync/config/yaml_document.hpp"
#include "vyn_sync/helpers/file_content.hpp"
#include "vyn_sync/platform/file_replace.hpp"

namespace vyn_sync {

YamlValue::Mapping SettingsFile::read() const {
  std::error_code missing;
  if (!std::filesystem::exists(path_, missing) && !missing) return {};
  try {
    auto root = parse_yaml(read_file_content(path_));
    return root.entries();  // a document that is not a mapping has none
  } catch (const std::exception&) {
    logger_.exception("Failed to load YAML settings from %s", path_);
    return {};
  }
}

void SettingsFile::write(const YamlValue::Mapping& data) const {
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path());
  platform::replace_file_contents(path_, emit_yaml(YamlValue::mapping(data)));
}

}  // namespace vyn_sync
