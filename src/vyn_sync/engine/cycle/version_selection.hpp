// Which of a project's cloud versions a sync wants: the history policy's
// rule and the stored-version metadata the dedupe compares against. Pure
// functions of their arguments.
//
// Thread-safety: pure; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vyn_sync/config/version_policy.hpp"
#include "vyn_sync/database/project_types.hpp"
#include "vyn_sync/logging/optional_logger.hpp"

namespace vyn_sync {

// The versions the policy chooses:
// - "last_n": the kept_versions() newest by `updated_time` text (code-point
//   order), equal texts in listing order;
// - "updated_after_time": in listing order, those whose time parses and is at
//   or after the threshold; an unparsable threshold is logged as a warning
//   and chooses every version;
// - anything else: every version in listing order.
std::vector<ProjectVersion> _select_versions_for_policy(const std::vector<ProjectVersion>& versions,
                                                        const VersionPolicy& policy, const OptionalLogger& logger);

// What the project database holds for one version.
struct StoredVersion {
  std::string updated_time;    // trimmed
  std::string location;        // trimmed
  std::int64_t file_size = 0;  // bytes recorded; 0 when not known
};

// Stored rows ("version_id", "updated_time", "location", "file_size") keyed
// by trimmed, non-empty version id.
std::map<std::string, StoredVersion> stored_version_metadata(const std::vector<nlohmann::ordered_json>& rows);

// A text field of a database row; "" when missing or not text.
std::string row_text(const nlohmann::ordered_json& row, const char* key);
// The row's integer at `key`; 0 when absent or not an integer.
std::int64_t row_integer(const nlohmann::ordered_json& row, const char* key);

}  // namespace vyn_sync
