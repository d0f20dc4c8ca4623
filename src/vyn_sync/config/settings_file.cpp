/*
 * Reads and replaces the YAML settings while guarding against losing what could not be parsed.
 * Reading is lenient: a failure is logged and gives an empty mapping, and a separate query reports
 * the reason. Because a caller may then save over settings it never saw, writing first checks that
 * the present file reads whole and otherwise sets a copy aside.
 */
#include "vyn_sync/config/settings_file.hpp"

#include "vyn_sync/config/yaml_document.hpp"
#include "vyn_sync/platform/file_modes.hpp"
#include "vyn_sync/platform/file_replace.hpp"
#include "vyn_sync/util/time_text.hpp"
#include "vyn_sync/util/whole_files.hpp"

namespace vyn_sync {

namespace fs = std::filesystem;

YamlValue::Mapping SettingsFile::read() const {
  std::error_code missing;
  // A missing file leaves the error code clear and simply has no settings. Another failure, such
  // as a folder that may not be entered, sets it and goes on to the read attempt.
  if (!fs::exists(path_, missing) && !missing) return {};
  try {
    auto reading = read_yaml(read_file_content(path_));
    for (const auto& key : reading.left_out_keys) {
      logger_.warning("Settings key %s left out: its value has a YAML tag that is not read (%s)", key,
                      reading.first_left_out_at);
    }
    return reading.root.entries();  // a document that is not a mapping has none
  } catch (const std::exception&) {
    logger_.exception("Failed to load YAML settings from %s", path_);
    return {};
  }
}

std::string SettingsFile::unreadable_reason() const {
  std::error_code missing;
  if (!fs::exists(path_, missing) && !missing) return "";
  try {
    read_yaml(read_file_content(path_));
    // Keys left out for their tag do not count here; only a failure of the whole read gives a
    // reason.
    return "";
  } catch (const std::exception& error) {
    return error.what();
  }
}

void SettingsFile::write(const YamlValue::Mapping& data) const {
  if (path_.has_parent_path()) fs::create_directories(path_.parent_path());
  // Must precede the replacement, after which the old content is gone; an exception here ends the
  // write with the file untouched.
  _keep_copy_unless_fully_readable();
  // The replacement keeps the file's mode: one an earlier run made readable
  // by everyone loses that first, so no copy of the settings ever has it.
  platform::remove_other_access(path_);
  platform::replace_file_contents(path_, emit_yaml(YamlValue::mapping(data)), SETTINGS_FILE_MODE);
}

bool SettingsFile::_fully_readable() const {
  std::error_code missing;
  // Does not follow links, so a link whose target is gone still counts as present and goes through
  // the read check.
  if (!fs::exists(fs::symlink_status(path_, missing))) return true;
  try {
    // Left-out keys are absent from what read() returns, so saving that mapping back would drop
    // them; such a file counts as not whole.
    return read_yaml(read_file_content(path_)).left_out_keys.empty();
  } catch (const std::exception&) {
    return false;
  }
}

void SettingsFile::_keep_copy_unless_fully_readable() const {
  if (_fully_readable()) return;
  const auto stamp = utc_file_stamp(std::chrono::system_clock::now());
  fs::path copy = path_.string() + ".unreadable-" + stamp;
  // Finds a free name so that an earlier copy with the same stamp survives: the plain stamp first,
  // then "-2", "-3" and so on.
  for (int counter = 2; fs::exists(fs::symlink_status(copy)); ++counter) {
    copy = path_.string() + ".unreadable-" + stamp + "-" + std::to_string(counter);
  }
  fs::copy_file(path_, copy);  // when this fails, nothing is overwritten
  logger_.warning("Kept a copy of the settings file that could not be read whole as %s", copy);
}

}  // namespace vyn_sync
