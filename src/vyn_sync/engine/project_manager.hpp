// engine/: the sync engine — the project manager; its cycle, checkout and catalog work in cycle/, checkout/, catalog/.
//
// The project sync engine: one long-lived object, made by the sync backend
// and reconfigured in place whenever settings or tokens change. It owns the
// cloud API client, the active version storage, the project database and the
// checkout sandbox manager, and runs catalog sync cycles.
//
// Where the work lives: this file and project_manager.cpp hold construction,
// configuration, readiness and the published collaborators; one cycle is a
// ProjectSyncCycle (project_sync_cycle.hpp) and the per-project version steps
// are in version_selection, stored_versions, cycle_downloads,
// version_retention and version_file_removal. Further operations (checkout,
// locks, catalog views, check-in) belong in files of their own and work,
// like a cycle, on a `_runtime()` snapshot; project_manager_projects.cpp
// holds the manager's side of the project operations (project_checkout,
// project_checkin, project_locks, checkout_views).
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
//
// Project operations (checkout, check-in, discard, lock, unlock) run
// beside a cycle. Calls for one project are serialised by a per-project
// mutex, so two checkouts of one project at once give one checkout and one
// "Project is already checked out" (never two sandboxes, never a lock
// without a record); calls for different projects run in parallel. A
// checkout's download of a version and a cycle's download of the same
// version take the storage location's hold in turn (hold_version_location, cycle/sync_runtime.hpp).
// A checkout storing a version beside a cycle never picks a location the
// cycle has claimed for another version, nor the other way round
// (LocationClaimRegistry, cycle/version_locations.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "vyn_sync/api/api_manager_factory.hpp"
#include "vyn_sync/config/paths.hpp"
#include "vyn_sync/config/settings.hpp"
#include "vyn_sync/database/sqlite_project_database.hpp"
#include "vyn_sync/engine/checkout/project_locks.hpp"
#include "vyn_sync/engine/checkout/project_sandbox.hpp"
#include "vyn_sync/engine/cycle/project_sync_cycle.hpp"
#include "vyn_sync/engine/cycle/sync_runtime.hpp"
#include "vyn_sync/logging/optional_logger.hpp"
#include "vyn_sync/storage/storage_factory.hpp"
#include "vyn_sync/util/keyed_mutex.hpp"

namespace vyn_sync {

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
  // Replaces the receiver of each project's figures; the next cycle uses it.
  void set_project_transfer_callback(ProjectTransferCallback callback);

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
               long long last_n_versions = DEFAULT_LAST_N_VERSIONS, bool delete_older_versions = false,
               const std::string& updated_after_time_utc = "", std::stop_token stop = {});

  // Accessible projects and history (project_access.cpp). The accessible
  // ids are the only access check of the local views.
  //
  // Lists every project of the account, records their ids as the accessible
  // ids and saves each project record; returns the projects. A listing that
  // a sign-in or deployment change overtook is dropped and made again with
  // the new client (a few times at most, then std::runtime_error). Throws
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

  // Project operations; results are maps with fixed keys (see the files
  // named at the top). Each trims `project_id` and fails with InvalidArgument
  // "project_id is required" when it is empty. Checkout and check-in need
  // readiness ("Sync runtime is not configured"); discard, lock, unlock and
  // the latest-version state an API client ("Sync API is not configured").
  nlohmann::ordered_json checkout_project(const std::string& project_id, const std::string& version_id = "",
                                          const std::string& message = "");
  nlohmann::ordered_json checkin_project(const std::string& project_id, const std::string& commit_message = "");
  nlohmann::ordered_json discard_checkout(const std::string& project_id, const std::string& message = "");
  nlohmann::ordered_json lock_project(const std::string& project_id, const std::string& message = "");
  nlohmann::ordered_json unlock_project(const std::string& project_id, const std::string& message = "");
  nlohmann::ordered_json get_project_latest_version_state(const std::string& project_id);
  // The stored checkouts of projects the account may see, most recently
  // updated first; empty (with a log line) when that cannot be checked.
  std::vector<nlohmann::ordered_json> get_checkout_states();
  nlohmann::ordered_json resolve_project_open_path(const std::string& project_id, const std::string& version_id = "",
                                                   const std::string& fallback_path = "");
  // Catalog views (catalog_views.cpp). Cloud failures are logged and
  // answered with empty results; each successful fetch rewrites its part of
  // the catalog cache in the project database.
  //
  // Every project of the account as the cloud lists them, each saved in the
  // database; refreshes the accessible project ids. Empty without an API
  // client; on failure also forgets the accessible ids.
  std::vector<ProjectData> get_all_projects_list();
  // The vendor and IDE options (see catalog_options.hpp), paired and cached;
  // the empty options without an API client or when the fetch fails (the
  // cache is then left as it was).
  nlohmann::ordered_json get_vendors_filters_list();
  // The root resource groups as group payloads (group_payload.hpp), cached;
  // an empty list without an API client or when the fetch fails.
  nlohmann::ordered_json get_groups_list();
  // The cached catalog (cached_filter_catalog.hpp); never calls the cloud.
  nlohmann::ordered_json get_cached_filter_catalog() const;
  // Forgets the cached catalog of the previous deployment: stored version
  // rows, projects, groups, options, the sync watermark and the recorded API
  // URL. Files in storage and checkouts stay.
  void clear_project_cache();

  // Download constants; change them only before the first operation.
  DownloadSettings download_settings;
  // The cap on the bytes per second of all downloads and check-in uploads
  // together; 0: none. Takes effect for transfers running now, too. Any thread.
  void set_bandwidth_limit(std::uint64_t bytes_per_second);
  std::uint64_t bandwidth_limit() const;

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
  // The API client with the count of sign-in and deployment changes it
  // belongs to, read together.
  struct SignedInClient {
    std::shared_ptr<APIManager> api_manager;
    uint64_t generation = 0;
  };
  SignedInClient _signed_in_client() const;
  // Records ids listed through `listed_with` only while no sign-in or
  // deployment change came since; false (nothing recorded) otherwise.
  bool _set_accessible_project_ids_listed_with(const SignedInClient& listed_with, std::set<std::string> ids);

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
  SyncRuntime _require_ready_for_project_edit() const;
  SyncRuntime _require_api_runtime() const;

  const OptionalLogger logger_;
  const ServicePaths service_paths_;
  const CollaboratorFactories factories_;
  std::shared_ptr<SQLiteProjectDatabase> project_database_;
  std::unique_ptr<ProjectSandboxManager> sandbox_manager_;
  KeyedMutex project_operations_;  // one hold per project id under operation
  const std::shared_ptr<KeyedMutex> version_writes_ = std::make_shared<KeyedMutex>();
  const std::shared_ptr<LocationClaimRegistry> location_claims_ = std::make_shared<LocationClaimRegistry>();
  const std::shared_ptr<TransferRateLimit> rate_limit_ = std::make_shared<TransferRateLimit>();

  std::mutex update_mutex_;         // serialises update_config
  mutable std::mutex state_mutex_;  // guards the fields below; never held across a build or a call out
  ApiCredentials credentials_;
  StorageConfig storage_config_;
  std::shared_ptr<APIManager> api_manager_;
  std::shared_ptr<StorageStrategy> storage_strategy_;
  std::optional<std::set<std::string>> accessible_project_ids_;
  uint64_t sign_in_generation_ = 0;  // counts the API clients published
  ProgressCallback progress_callback_;
  TransferCallback transfer_callback_;
  ProjectTransferCallback project_transfer_callback_;
};

}  // namespace vyn_sync
