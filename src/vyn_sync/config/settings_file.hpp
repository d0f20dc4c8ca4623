// The settings file ("config.yaml"): one YAML mapping read and written whole.
// Reading never fails: a missing file, a file that is not a mapping, and a
// file that cannot be read or parsed (logged at error level) are the empty
// mapping; top-level keys whose values carry a YAML tag the reader does not
// know are left out with a warning. Writing replaces the file crash-safely,
// and first keeps a copy "config.yaml.unreadable-<UTC time>" of a file that
// could not be read whole, so a save never silently loses what it held.
// Thread-safety: calls on one file must be serialised by the caller (the
// settings store holds its mutex around every read-modify-write).
#pragma once

#include <filesystem>
#include <string>

#include "vyn_sync/config/yaml_value.hpp"
#include "vyn_sync/logging/logger.hpp"

namespace vyn_sync {

// A new settings file: owner and group (the service's group) only, less the
// umask; a file of an earlier run loses other users' access at the next write.
inline constexpr unsigned SETTINGS_FILE_MODE = 0640;

class SettingsFile {
 public:
  SettingsFile(std::filesystem::path path, Logger logger) : path_(std::move(path)), logger_(std::move(logger)) {}

  const std::filesystem::path& path() const { return path_; }

  YamlValue::Mapping read() const;
  // Why a file that exists cannot be read or parsed (the error's message);
  // empty for a missing or readable file. Nothing is logged.
  std::string unreadable_reason() const;
  // Creates the folder when needed, keeps the copy described above (logged
  // as a warning), then replaces the file with the mapping. Throws when the
  // copy or the file cannot be written; the previous file stays intact.
  void write(const YamlValue::Mapping& data) const;

 private:
  bool _fully_readable() const;
  void _keep_copy_unless_fully_readable() const;

  std::filesystem::path path_;
  Logger logger_;
};

}  // namespace vyn_sync
