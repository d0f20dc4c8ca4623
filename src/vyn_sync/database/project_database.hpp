// database/: project records and the project database (interface, SQLite).
//
// What the sync engine needs from its persistent memory: the projects and
// version files it synchronised, the sync watermark and the checkout states
// (`ProjectDatabase`), plus two optional capabilities a database may also
// offer: the offline catalog cache (`ProjectCatalogCache`), the last
// results of the settings checks (`SettingsStatusStore`) and the locks taken
// here without a checkout (`PlainLockStore`). Callers that hold a
// `ProjectDatabase` test for a capability with dynamic_cast and skip the step
// when it is missing.
//
// Maps and lists are JSON values whose keys keep the documented order.
// Failures of the storage underneath are thrown to the caller.
//
// Thread-safety: implementations are safe to call from several threads at
// once (the sync thread, control requests and the lock listener share one).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "vyn_sync/database/project_types.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

// A version file to record: the version and where the storage put it.
struct VersionLocation {
  ProjectVersion version;
  std::string location;
};

// A stored version row as seen from its location.
struct StoredLocationRow {
  std::string project_id;
  std::string version_id;
  std::string updated_time;
  std::int64_t file_size = 0;
  std::string location;
};

// The key under which a recorded location names one file; `fold_case`:
// ASCII letter case ignored, as a share compares names.
inline std::string location_key(const std::string& location, bool fold_case) {
  return fold_case ? to_lower(location) : location;
}

class ProjectDatabase {
 public:
  virtual ~ProjectDatabase() = default;

  // Inserts or replaces the project row (the lock is not stored).
  virtual void save_project(const ProjectData& project) = 0;
  // Saves several projects as `save_project` does each. A database that can
  // do so writes them together (all or none): an account's whole listing is
  // saved after every listing, and one commit per project would cost more
  // than the listing itself.
  virtual void save_projects(const std::vector<ProjectData>& projects) {
    for (const auto& project : projects) save_project(project);
  }
  // Inserts or replaces the version row; a known version id moves to
  // `project_id`. `location` is where the storage put the file. The
  // download URL is kept without its signed query.
  virtual void save_version(const std::string& project_id, const ProjectVersion& version,
                            const std::string& location) = 0;
  // Records several versions of one project as `save_version` does each.
  // A database that can do so writes them together (all or none), so
  // recording many downloads costs little more than recording one.
  virtual void save_versions(const std::string& project_id, const std::vector<VersionLocation>& versions) {
    for (const auto& entry : versions) save_version(project_id, entry.version, entry.location);
  }
  // The sync watermark; "" when none was set.
  virtual std::string get_last_sync_timestamp() = 0;
  virtual void set_last_sync_timestamp(const std::string& timestamp) = 0;
  // Every version with a project row, newest first, as maps "project_id",
  // "project_name", "ide_type", "ide_version", "version_id", "version",
  // "commit_message", "file_name", "file_size", "updated_time", "location",
  // "group_id".
  virtual std::vector<nlohmann::ordered_json> get_history() = 0;
  // Calls `visit(version_id, location)` for every stored version file, one
  // row at a time, so reading every row costs no list of them all.
  virtual void for_each_version_location(
      const std::function<void(const std::string& version_id, const std::string& location)>& visit) {
    for (const auto& row : get_history())
      visit(row["version_id"].get<std::string>(), row["location"].get<std::string>());
  }
  // The rows recording `location` (exactly as given, or, with `fold_case`,
  // ignoring ASCII letter case as a share compares names). More than one row
  // means several versions share one file, and none of them can be sure it
  // holds its own bytes.
  virtual std::vector<StoredLocationRow> versions_at_location(const std::string& location, bool fold_case) {
    std::vector<StoredLocationRow> rows;
    for (const auto& row : get_history()) {
      auto stored = row["location"].get<std::string>();
      if (location_key(stored, fold_case) != location_key(location, fold_case)) continue;
      rows.push_back({row["project_id"].get<std::string>(), row["version_id"].get<std::string>(),
                      row["updated_time"].get<std::string>(), row["file_size"].get<std::int64_t>(), stored});
    }
    return rows;
  }
  // Every location (as the rows spell it) that more than one row records,
  // compared as in `versions_at_location`. One read, so a cycle can tell
  // shared files apart without reading every row.
  virtual std::vector<std::string> shared_version_locations(bool fold_case) {
    std::multimap<std::string, std::string> by_key;
    for_each_version_location([&](const std::string&, const std::string& location) {
      by_key.emplace(location_key(location, fold_case), location);
    });
    std::vector<std::string> shared;
    for (const auto& [key, location] : by_key)
      if (by_key.count(key) > 1) shared.push_back(location);
    return shared;
  }
  // Clears the location of every row recording `location` (compared as in
  // `versions_at_location`); the rows stay, so their versions count as not
  // stored and are downloaded again.
  virtual void forget_version_location(const std::string& location, bool fold_case) = 0;
  // The project's versions, newest first, as maps "version_id",
  // "updated_time", "location", "file_size" (the bytes recorded; 0 when
  // not known).
  virtual std::vector<nlohmann::ordered_json> get_versions_for_project(const std::string& project_id) = 0;
  virtual void delete_version(const std::string& version_id) = 0;
  // Inserts or replaces the checkout of `state.project_id`.
  virtual void save_checkout_state(const ProjectCheckoutState& state) = 0;
  virtual std::optional<ProjectCheckoutState> get_checkout_state(const std::string& project_id) = 0;
  // Every checkout, most recently updated first.
  virtual std::vector<ProjectCheckoutState> get_all_checkout_states() = 0;
  virtual void delete_checkout_state(const std::string& project_id) = 0;
};

// The cached catalog a front end can browse while offline, and which
// deployment (API base URL) it belongs to.
class ProjectCatalogCache {
 public:
  virtual ~ProjectCatalogCache() = default;

  // Stores the list of group maps (null is stored as the empty list).
  virtual void save_group_catalog(const nlohmann::ordered_json& groups) = 0;
  // The stored list; the empty list when nothing usable is stored.
  virtual nlohmann::ordered_json get_group_catalog() = 0;
  // Stores the lists "ides", "vendors", "vendor_ids", "ide_config_ids",
  // trimmed; the id lists drop empty entries, the name lists keep them so
  // each name stays beside its id.
  virtual void save_filter_options(const nlohmann::ordered_json& options) = 0;
  // The four lists, cleaned as on saving; four empty lists when nothing
  // usable is stored.
  virtual nlohmann::ordered_json get_filter_options() = 0;
  // The API base URL the cache belongs to, trimmed and without trailing "/".
  virtual std::string get_project_cache_api_url() = 0;
  virtual void set_project_cache_api_url(const std::string& api_url) = 0;
  // Whether any cached catalog data is stored (the API URL does not count).
  virtual bool project_cache_has_rows() = 0;
  // Every project ordered by name, as maps "id", "name", "vendor_id",
  // "ide_config_id", "updated_time", "group_id".
  virtual std::vector<nlohmann::ordered_json> get_projects() = 0;
  // Forgets the cached catalog and watermark; checkouts and the settings
  // check results stay.
  virtual void clear_project_cache() = 0;
};

// The last result of each settings check, so a front end can show it later.
class SettingsStatusStore {
 public:
  virtual ~SettingsStatusStore() = default;

  // Takes the check result map ("ok", "state", "username", "api_url",
  // "message", "field_errors", "verified_at").
  virtual void save_settings_auth_status(const nlohmann::ordered_json& status) = 0;
  // The saved result, or the unverified status when none was saved.
  virtual nlohmann::ordered_json get_settings_auth_status() = 0;
  // Takes the SMB check result map ("ok", "state", "network_path",
  // "network_domain", "network_username", "message", "field_errors",
  // "verified_at").
  virtual void save_settings_smb_status(const nlohmann::ordered_json& status) = 0;
  virtual nlohmann::ordered_json get_settings_smb_status() = 0;
};

// The locks this machine took without checking the project out, as the
// cloud answered them, so that a later unlock, discard or checkout here can
// tell its own lock from the same user's lock taken on another machine.
class PlainLockStore {
 public:
  virtual ~PlainLockStore() = default;

  // Inserts or replaces the project's lock.
  virtual void save_plain_lock(const std::string& project_id, const nlohmann::json& lock) = 0;
  // The saved lock; absent when none is saved or it does not read as a map.
  virtual std::optional<nlohmann::json> get_plain_lock(const std::string& project_id) = 0;
  virtual void delete_plain_lock(const std::string& project_id) = 0;
};

}  // namespace vyn_sync
