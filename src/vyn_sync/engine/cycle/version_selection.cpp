/*
 * Chooses which cloud versions a sync wants and reads stored database rows into a form that can be
 * compared with them. The policy function picks one of two helpers, or passes the list through
 * unchanged. The row readers turn missing or wrongly typed fields into empty defaults, and the
 * metadata map is built on top of them, so one odd row cannot stop the rest.
 */
#include "vyn_sync/engine/cycle/version_selection.hpp"

#include <algorithm>

#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/time_text.hpp"

namespace vyn_sync {

namespace {

std::vector<ProjectVersion> newest_versions(std::vector<ProjectVersion> versions, long long count) {
  // Compares the raw text, which gives time order only while the timestamps share one format. With
  // count = 2, days 03, 01, 02 become 03, 02. The stable sort keeps equal times in listing order,
  // so the cut is repeatable.
  std::stable_sort(versions.begin(), versions.end(),
                   [](const ProjectVersion& a, const ProjectVersion& b) { return a.updated_time > b.updated_time; });
  if (versions.size() > static_cast<std::size_t>(count)) versions.resize(count);
  return versions;
}

std::vector<ProjectVersion> versions_created_since(const std::vector<ProjectVersion>& versions, UtcTime threshold) {
  std::vector<ProjectVersion> chosen;
  for (const auto& version : versions) {
    auto created = parse_utc_iso_timestamp(version.updated_time);
    // Despite its name, `created` holds the parsed updated_time. A version whose time does not
    // parse is left out, and one exactly at the threshold is kept.
    if (created && *created >= threshold) chosen.push_back(version);
  }
  return chosen;
}

}  // namespace

std::vector<ProjectVersion> _select_versions_for_policy(const std::vector<ProjectVersion>& versions,
                                                        const VersionPolicy& policy, const OptionalLogger& logger) {
  if (policy.version_policy == VERSION_POLICY_LAST_N) return newest_versions(versions, policy.kept_versions());
  if (policy.version_policy == VERSION_POLICY_UPDATED_AFTER_TIME) {
    auto threshold = parse_utc_iso_timestamp(policy.updated_after_time_utc);
    if (threshold) return versions_created_since(versions, *threshold);
    logger.warning("Invalid updated_after_time_utc for version policy; falling back to all versions: %s",
                   policy.updated_after_time_utc);
  }
  // Reached by every other policy value and also by the unparsable threshold above, which
  // therefore widens the choice to all versions instead of choosing none.
  return versions;
}

std::string row_text(const nlohmann::ordered_json& row, const char* key) {
  auto found = row.find(key);
  // The type check comes before get, which would throw on a null or a number.
  return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::int64_t row_integer(const nlohmann::ordered_json& row, const char* key) {
  auto found = row.find(key);
  // A fractional number or a number stored as text also gives 0, the same as an unknown size.
  return found != row.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

std::map<std::string, StoredVersion> stored_version_metadata(const std::vector<nlohmann::ordered_json>& rows) {
  std::map<std::string, StoredVersion> stored;
  for (const auto& row : rows) {
    std::string version_id = trim(row_text(row, "version_id"));
    if (version_id.empty()) continue;
    // Assignment through the key means that of two rows with the same trimmed id, the later one
    // wins.
    stored[version_id] = {trim(row_text(row, "updated_time")), trim(row_text(row, "location")),
                          row_integer(row, "file_size")};
  }
  return stored;
}

}  // namespace vyn_sync
