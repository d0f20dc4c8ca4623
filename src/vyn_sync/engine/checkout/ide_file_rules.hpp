// How the checkout sandbox recognises IDE files: the IDE text of a project,
// the suffixes that mark its version file as an archive, the extensions of
// the file an IDE opens, and the lock files IDEs leave while a project is open.
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vyn_sync {

// The project's vendor id and IDE configuration id joined by one space,
// lower-cased. Its words "codesys", "beckhoff", "twincat", "siemens" and "tia"
// choose IDE-specific behaviour.
std::string ide_text(std::string_view ide, std::string_view ide_version);

// ".zip" always; ".projectarchive" as well for CODESYS; ".zap" as well for
// Siemens/TIA.
std::vector<std::string> archive_suffixes(std::string_view ide_text);

// The extensions tried, in order, for the file an IDE should open.
std::vector<std::string> open_file_extensions(std::string_view ide_text);

// Whether the file name's extension (from its last dot, when that dot is
// neither the first nor the last character), lower-cased, starts with
// `extension`: ".ap" matches "x.AP17", ".project" matches "x.projectarchive".
bool extension_matches(std::string_view file_name, std::string_view extension);

// Whether the name matches any of the extensions by the same prefix rule.
bool extension_matches_any(std::string_view file_name, const std::vector<std::string>& extensions);

// A lock file an IDE leaves while the project is open: its lower-cased name
// is ".lock" or ends in ".lock".
bool is_transient_file_name(std::string_view file_name);

}  // namespace vyn_sync
