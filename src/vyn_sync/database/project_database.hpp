// database/: project records and the project database (interface, SQLite).
//
// What the sync engine needs from its persistent memory: the projects and
// version files it synchronised, the sync watermark and the checkout states
// (`ProjectDatabase`), plus two optional capabilities a database may also
// offer: the offline catalog cache (`ProjectCatalogCache`) and the last
// results of the settings checks (`SettingsStatusStore`). Callers that hold a
// `ProjectDatabase` test for a capability with dynamic_cast and skip the step
// when it is missing.
//
// Maps and lists are JSON values whose keys keep the documented order.
// Failures of the storage underneath are thrown to the caller.
//
// Thread-safety: implementations are safe to call from several threads at
// once (the sync thread, control requests and the lock listener share one).
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "vyn_sync/database/project_types.hpp"

namespace vyn_sync {

// A version file to record: the version and where the storage put it.
struct VersionLocation {
  ProjectVersion version;
  std::string location;
};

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

}  // namespace vyn_sync
