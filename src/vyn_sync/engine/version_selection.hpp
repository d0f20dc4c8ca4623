// Which of a project's cloud versions a sync wants: the history policy and
// its parameters, the policy rule itself, and the stored-version metadata
// the dedupe compares against. Pure functions of their arguments.
//
// Thread-safety: pure; safe from any thread.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vyn_sync/helpers/optional_logger.hpp"
#include "vyn_sync/database/project_types.hpp"

namespace vyn_sync {

inline constexpr const char* VERSION_POLICY_ALL = "all";
inline constexpr const char* VERSION_POLICY_LAST_N = "last_n";
inline constexpr const char* VERSION_POLICY_UPDATED_AFTER_TIME = "updated_after_time";

// The history policy of one cycle. Any policy text other than the three
// above chooses every version, like "all".
struct VersionPolicy {
  std::string version_policy = VERSION_POLICY_ALL;
  int last_n_versions = 3;  // "last_n": below 1 counts as 1
  bool delete_older_versions = false;  // "last_n": delete stored versions beyond the newest last_n
  std::string updated_after_time_utc{};  // "updated_after_time": ISO 8601 threshold

  bool is_last_n() const { return version_policy == VERSION_POLICY_LAST_N; }
  // The number of versions "last_n" keeps: at least 1.
  int kept_versions() const { return last_n_versions < 1 ? 1 : last_n_versions; }
};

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
  std::string updated_time;  // trimmed
  std::string location;      // trimmed
};

// Stored rows ("version_id", "updated_time", "location") keyed by trimmed,
// non-empty version id.
std::map<std::string, StoredVersion> stored_version_metadata(const std::vector<nlohmann::ordered_json>& rows);

// A text field of a database row; "" when missing or not text.
std::string row_text(const nlohmann::ordered_json& row, const char* key);

}  // namespace vyn_sync
