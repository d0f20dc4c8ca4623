// engine/: the sync engine — cycles, version steps, checkouts and sandboxes.
//
// The project sync engine: one long-lived object, made by the sync backend
// and reconfigured in place whenever settings or tokens change. It owns the
// cloud API client, the active version storage, the project database and the
// checkout sandbox manager, and runs catalog sync cycles.
//
// Where the work lives: this file and project_manager.cpp hold construction,
// configuration, readiness and the published collaborators; one cycle is a
// ProjectSyncCycle (project_sync_cycle.hpp) and the per-project version steps
// are in version_selection, stored_versions, version_downloads,
// version_retention and version_file_removal. Further operations (checkout,
// locks, catalog views, check-in) belong in files of their own and work,
// like a cycle, on a `_runtime()` snapshot.
//
// What a failed rebuild leaves behind: `update_config` builds the new API
// client and the new storage before it records anything. A part (API client
// with its credentials, storage with its configuration) is recorded and
// published only when it was built; a part whose build failed keeps its
// previous configuration and object, so the next call with the same values
// sees a change and tries again, and work keeps running on the previous,
// working objects meanwhile. The first failure is then passed on.
//
// Thread-safety: every operation may be called from any thread. Replaced
// collaborators are published under a mutex as std::shared_ptr, so an
// operation keeps the objects it started with until it ends. `update_config`
// calls are serialised with each other (a rebuild may log in over the
// network) without blocking readers. Cycles are not serialised here: the
// sync service lets only one run at a time.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "vyn_sync/api/api_manager_factory.hpp"
#include "vyn_sync/config/settings.hpp"
#include "vyn_sync/helpers/optional_logger.hpp"
#include "vyn_sync/engine/project_sandbox.hpp"
#include "vyn_sync/engine/project_sync_cycle.hpp"
#include "vyn_sync/config/paths.hpp"
#include "vyn_sync/database/sqlite_project_database.hpp"
#include "vyn_sync/storage/storage_factory.hpp"
#include "vyn_sync/engine/sync_runtime.hpp"

namespace vyn_sync {

// Resource type of every lock this system creates or deletes.
inline constexpr const char* LOCK_RESOURCE_TYPE = "PROJECT";
// Service name under which this system takes project locks.
inline constexpr const char* LOCK_SERVICE = "SYNC_CLIENT";

// How the manager makes its replaceable collaborators; tests hand in fakes.
struct CollaboratorFactories {
  ApiManagerFactory make_api_manager = build_api_manager;
  StorageFactory make_storage = build_storage_strategy;
};

class ProjectManager {
 public:
  // Opens the project database and the sandbox folder of `service_paths`
  // (default: the machine's layout), then applies `credentials` and
  // `storage` as `update_config` does (the API URL trimmed). Throws what any
  // of these steps throws.
  ProjectManager(const ApiCredentials& credentials, const StorageConfig& storage,
                 std::optional<Logger> logger = std::nullopt, std::optional<ServicePaths> service_paths = std::nullopt,
                 ProgressCallback progress_callback = nullptr, CollaboratorFactories factories = {});
  ProjectManager(const ProjectManager&) = delete;
  ProjectManager& operator=(const ProjectManager&) = delete;

  // Replaces the progress callback; the next notification uses it.
  void set_progress_callback(ProgressCallback callback);
  // Replaces the receiver of the cycle's download figures; the next cycle uses it.
  void set_transfer_callback(TransferCallback callback);

  // Applies a configuration, rebuilding only what changed: the API client
  // when the user name, password, token or API URL changed (or there is
  // none), and then forgets the accessible project ids; the storage when its
  // StorageConfig changed (or there is none). Texts are trimmed except the
  // SMB password; an absent `api_url` keeps the current one. Incomplete
  // credentials drop the API client, an empty path drops the storage. See
  // the top of this file for what a failed build leaves behind.
  void update_config(const std::string& username, const std::string& password, const std::string& storage_path,
                     const std::string& auth_token = "", const std::optional<std::string>& api_url = std::nullopt,
                     int storage_type = static_cast<int>(StorageType::LOCAL), const std::string& network_domain = "",
                     const std::string& network_username = "", const std::string& network_password = "");
  // The same with the two records; the credentials' API URL is used as given
  // (trimmed).
  void update_config(const ApiCredentials& credentials, const StorageConfig& storage);

  // Ready to sync: API URL, user name, password or token and storage path
  // set, and an API client and a storage made.
  bool can_sync() const;
  // Runs `sync_now` with the defaults when ready; false when not.
  bool startup_sync_if_ready();
  // One catalog sync cycle (see ProjectSyncCycle); returns the versions
  // downloaded and recorded. Not ready: logs "Skipping sync because project
  // manager configuration is incomplete" and returns 0 without any call.
  // A stop requested through `stop` ends the cycle before its next project.
  int sync_now(const std::optional<std::vector<std::string>>& selected_project_ids = std::nullopt,
               const std::string& version_policy = VERSION_POLICY_ALL,
               long long last_n_versions = DEFAULT_LAST_N_VERSIONS,
               bool delete_older_versions = false, const std::string& updated_after_time_utc = "",
               std::stop_token stop = {});

  // Accessible projects and history (project_access.cpp). The accessible
  // ids are the only access check of the local views.
  //
  // Lists every project of the account, records their ids as the accessible
  // ids and saves each project record; returns the projects. Throws
  // std::runtime_error("Sync API is not configured") without an API client,
  // and what the listing throws.
  std::vector<ProjectData> _refresh_accessible_projects();
  // A copy of the accessible ids, listed first when `refresh` is true or
  // none are known yet; errors of the listing pass on.
  std::set<std::string> get_accessible_project_ids(bool refresh = false);
  // The stored versions of accessible projects, newest first (the database's
  // history rows). Empty, with a log line, when the account's projects
  // cannot be listed: history is hidden rather than shown unchecked.
  std::vector<nlohmann::ordered_json> get_history();

  // Download constants; change them only before the first operation.
  DownloadSettings download_settings;

  // The configuration as last recorded.
  std::string api_url() const;
  ApiCredentials api_credentials() const;
  StorageConfig storage_config() const;
  // The published collaborators (null when absent).
  std::shared_ptr<APIManager> api_manager() const;
  std::shared_ptr<StorageStrategy> storage_strategy() const;
  const std::shared_ptr<SQLiteProjectDatabase>& project_database() const { return project_database_; }
  const ProjectSandboxManager& sandbox_manager() const { return *sandbox_manager_; }
  const ServicePaths& service_paths() const { return service_paths_; }

  // The accessible project ids cache (absent until fetched; forgotten on
  // every authentication change); the catalog views fill it.
  std::optional<std::set<std::string>> _accessible_project_ids() const;
  void _set_accessible_project_ids(std::optional<std::set<std::string>> ids);

  // What an operation starting now works with; `_ready_runtime` gives it
  // only while the manager is ready.
  SyncRuntime _runtime() const;
  std::optional<SyncRuntime> _ready_runtime() const;

 private:
  struct Rebuild;

  // Applies a configuration; an absent `api_url` keeps the current one.
  void _apply_config(const ApiCredentials& credentials, const std::optional<std::string>& api_url,
                     const StorageConfig& storage);
  bool _is_ready_locked() const;
  SyncRuntime _runtime_locked() const;
  void _notify_progress(const nlohmann::ordered_json& progress) const;
  // Builds what changed; records nothing.
  Rebuild _build_changed(const ApiCredentials& credentials, const StorageConfig& storage, bool auth_changed,
                         bool storage_changed) const;
  void _publish(Rebuild& rebuild);

  const OptionalLogger logger_;
  const ServicePaths service_paths_;
  const CollaboratorFactories factories_;
  std::shared_ptr<SQLiteProjectDatabase> project_database_;
  std::unique_ptr<ProjectSandboxManager> sandbox_manager_;

  std::mutex update_mutex_;         // serialises update_config
  mutable std::mutex state_mutex_;  // guards the fields below; never held across a build or a call out
  ApiCredentials credentials_;
  StorageConfig storage_config_;
  std::shared_ptr<APIManager> api_manager_;
  std::shared_ptr<StorageStrategy> storage_strategy_;
  std::optional<std::set<std::string>> accessible_project_ids_;
  ProgressCallback progress_callback_;
  TransferCallback transfer_callback_;
};

}  // namespace vyn_sync
