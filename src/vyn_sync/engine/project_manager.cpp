/*
 * Holds the engine's current configuration and collaborators, and starts sync cycles on them. A
 * new configuration is compared with the recorded one, the changed parts are built without the
 * state lock, and the results are swapped in under it. Operations take a SyncRuntime snapshot in
 * one locked read, so a later swap does not disturb them. A generation number counts each client
 * swap, which lets a slow project listing find out that it belongs to an earlier sign-in.
 */
#include "vyn_sync/engine/project_manager.hpp"

#include <exception>

#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

// The outcome of building what changed: a built part carries its object
// (null when its configuration is incomplete); a failed one its error.
struct ProjectManager::Rebuild {
  ApiCredentials credentials;
  StorageConfig storage_config;
  // Two levels of absence: an empty optional means unchanged or failed, so the current client
  // stays; an optional holding null means the client is to be dropped. storage_strategy works the
  // same way.
  std::optional<std::shared_ptr<APIManager>> api_manager;
  std::optional<std::shared_ptr<StorageStrategy>> storage_strategy;
  std::exception_ptr failure;
};

ProjectManager::ProjectManager(const ApiCredentials& credentials, const StorageConfig& storage,
                               std::optional<Logger> logger, std::optional<ServicePaths> service_paths,
                               ProgressCallback progress_callback, CollaboratorFactories factories)
    : logger_(std::move(logger)),
      service_paths_(service_paths ? std::move(*service_paths) : ServicePaths::default_paths()),
      factories_(std::move(factories)),
      progress_callback_(std::move(progress_callback)) {
  credentials_.api_url = trim(credentials.api_url);
  Logger component_logger = logger_.get() ? *logger_.get() : Logger();
  project_database_ = std::make_shared<SQLiteProjectDatabase>(service_paths_.project_db_path(), component_logger);
  sandbox_manager_ = std::make_unique<ProjectSandboxManager>(service_paths_.checkouts_dir(), component_logger);
  // Runs last because it may build the client and the storage; a failure there is thrown out of
  // the constructor.
  update_config(credentials, storage);
}

void ProjectManager::set_progress_callback(ProgressCallback callback) {
  std::lock_guard lock(state_mutex_);
  progress_callback_ = std::move(callback);
}

void ProjectManager::set_transfer_callback(TransferCallback callback) {
  std::lock_guard lock(state_mutex_);
  transfer_callback_ = std::move(callback);
}

void ProjectManager::set_project_transfer_callback(ProjectTransferCallback callback) {
  std::lock_guard lock(state_mutex_);
  project_transfer_callback_ = std::move(callback);
}

void ProjectManager::_notify_progress(const nlohmann::ordered_json& progress) const {
  // The callback is copied and then called without the lock, since state_mutex_ is not recursive
  // and a callback that called back into the manager would deadlock.
  ProgressCallback callback;
  {
    std::lock_guard lock(state_mutex_);
    callback = progress_callback_;
  }
  if (callback) callback(progress);
}

void ProjectManager::update_config(const std::string& username, const std::string& password,
                                   const std::string& storage_path, const std::string& auth_token,
                                   const std::optional<std::string>& api_url, int storage_type,
                                   const std::string& network_domain, const std::string& network_username,
                                   const std::string& network_password) {
  _apply_config(ApiCredentials{username, password, auth_token, ""}, api_url,
                StorageConfig{storage_type, storage_path, network_domain, network_username, network_password});
}

void ProjectManager::update_config(const ApiCredentials& credentials, const StorageConfig& storage) {
  _apply_config(credentials, credentials.api_url, storage);
}

void ProjectManager::_apply_config(const ApiCredentials& given_credentials, const std::optional<std::string>& api_url,
                                   const StorageConfig& given_storage) {
  // Held through compare, build and publish, so a second update compares itself with the finished
  // result of the first and not with values about to be replaced.
  std::lock_guard serialised(update_mutex_);
  ApiCredentials credentials{trim(given_credentials.username), trim(given_credentials.password),
                             trim(given_credentials.auth_token), ""};
  StorageConfig storage{given_storage.storage_type, trim(given_storage.path), trim(given_storage.network_domain),
                        trim(given_storage.network_username), given_storage.network_password};
  bool auth_changed, storage_changed;
  {
    std::lock_guard lock(state_mutex_);
    credentials.api_url = api_url ? trim(*api_url) : credentials_.api_url;
    // The null check makes a repeated call with equal values try again while there is no client.
    // With incomplete credentials it is therefore true on each call, and each one publishes null
    // anew.
    auth_changed = credentials != credentials_ || !api_manager_;
    storage_changed = storage != storage_config_ || !storage_strategy_;
  }
  if (!auth_changed && !storage_changed) return;
  Rebuild rebuild = _build_changed(credentials, storage, auth_changed, storage_changed);
  // Publishing comes before the rethrow, so a part that was built takes effect even when the other
  // part failed.
  _publish(rebuild);
  if (rebuild.failure) std::rethrow_exception(rebuild.failure);
}

ProjectManager::Rebuild ProjectManager::_build_changed(const ApiCredentials& credentials, const StorageConfig& storage,
                                                       bool auth_changed, bool storage_changed) const {
  Rebuild rebuild{credentials, storage, std::nullopt, std::nullopt, nullptr};
  // Each part has its own try block, so a client that fails to build does not keep the storage
  // from being built. On a throw the optional stays empty, which _publish reads as "keep the old
  // one".
  try {
    if (auth_changed) {
      std::shared_ptr<APIManager> client;
      if (credentials.complete()) {
        client = factories_.make_api_manager(credentials, logger_);
        // Set before the client is published, while no other operation can be using it.
        client->set_download_idle_timeout_seconds(download_settings.download_idle_timeout_seconds);
      }
      rebuild.api_manager = std::move(client);
    }
  } catch (...) {
    rebuild.failure = std::current_exception();
  }
  try {
    if (storage_changed)
      rebuild.storage_strategy = storage.path.empty() ? nullptr : factories_.make_storage(storage, logger_);
  } catch (...) {
    // Only one exception can be passed on; when both builds fail, the client's is kept and the
    // storage's is dropped.
    if (!rebuild.failure) rebuild.failure = std::current_exception();
  }
  return rebuild;
}

// Credentials and client change under one lock, as do the storage configuration and its object, so
// a reader never sees a new configuration beside an old object.
void ProjectManager::_publish(Rebuild& rebuild) {
  std::lock_guard lock(state_mutex_);
  if (rebuild.api_manager) {
    credentials_ = rebuild.credentials;
    api_manager_ = std::move(*rebuild.api_manager);
    // Counts a dropped client too: going from a client to null and then to a new client adds 2.
    // Listings begun before either step are thereby recognised as outdated.
    ++sign_in_generation_;
    // The ids belong to the previous account, so they must go in the same locked step as the
    // client.
    accessible_project_ids_.reset();
  }
  if (rebuild.storage_strategy) {
    storage_config_ = rebuild.storage_config;
    storage_strategy_ = std::move(*rebuild.storage_strategy);
  }
}

// The caller must already hold state_mutex_, as for _runtime_locked; taking it again here would
// deadlock.
bool ProjectManager::_is_ready_locked() const {
  return credentials_.complete() && !storage_config_.path.empty() && api_manager_ && storage_strategy_ &&
         project_database_;
}

bool ProjectManager::can_sync() const {
  std::lock_guard lock(state_mutex_);
  return _is_ready_locked();
}

// Copies the shared pointers, which keeps the objects alive for the operation after a swap. The
// write mutexes, location claims and rate limit are the same objects in every snapshot, and that
// is what lets parallel operations coordinate.
SyncRuntime ProjectManager::_runtime_locked() const {
  return {.api_manager = api_manager_,
          .storage_strategy = storage_strategy_,
          .storage_config = storage_config_,
          .project_database = project_database_,
          .logger = logger_,
          .downloads = download_settings,
          .version_writes = version_writes_,
          .location_claims = location_claims_,
          .rate_limit = rate_limit_};
}

// Works on the object that all snapshots share, so a new rate reaches running transfers without a
// new runtime.
void ProjectManager::set_bandwidth_limit(std::uint64_t bytes_per_second) { rate_limit_->set_rate(bytes_per_second); }

std::uint64_t ProjectManager::bandwidth_limit() const { return rate_limit_->rate(); }

SyncRuntime ProjectManager::_runtime() const {
  std::lock_guard lock(state_mutex_);
  return _runtime_locked();
}

// Tests readiness and takes the snapshot under one lock; calling can_sync() and then _runtime()
// would let an update drop the client in between.
std::optional<SyncRuntime> ProjectManager::_ready_runtime() const {
  std::lock_guard lock(state_mutex_);
  if (!_is_ready_locked()) return std::nullopt;
  return _runtime_locked();
}

bool ProjectManager::startup_sync_if_ready() {
  if (!can_sync()) return false;
  // The configuration may change after the check, so sync_now tests it again. The true returned
  // below means a sync was attempted, not that anything was downloaded.
  sync_now();
  return true;
}

int ProjectManager::sync_now(const std::optional<std::vector<std::string>>& selected_project_ids,
                             const std::string& version_policy, long long last_n_versions, bool delete_older_versions,
                             const std::string& updated_after_time_utc, std::stop_token stop) {
  auto runtime = _ready_runtime();
  if (!runtime) {
    logger_.warning("Skipping sync because project manager configuration is incomplete");
    return 0;
  }
  TransferCallback transfer_callback;
  ProjectTransferCallback project_transfer_callback;
  {
    // These two receivers are fixed for the whole cycle, whereas progress goes through
    // _notify_progress, which looks up the current callback each time.
    std::lock_guard lock(state_mutex_);
    transfer_callback = transfer_callback_;
    project_transfer_callback = project_transfer_callback_;
  }
  ProjectSyncCycle cycle(
      std::move(*runtime), [this](const nlohmann::ordered_json& progress) { _notify_progress(progress); },
      std::move(transfer_callback), std::move(project_transfer_callback));
  return cycle.run(selected_project_ids,
                   {version_policy, last_n_versions, delete_older_versions, updated_after_time_utc}, stop);
}

std::string ProjectManager::api_url() const {
  std::lock_guard lock(state_mutex_);
  return credentials_.api_url;
}

ApiCredentials ProjectManager::api_credentials() const {
  std::lock_guard lock(state_mutex_);
  return credentials_;
}

StorageConfig ProjectManager::storage_config() const {
  std::lock_guard lock(state_mutex_);
  return storage_config_;
}

std::shared_ptr<APIManager> ProjectManager::api_manager() const {
  std::lock_guard lock(state_mutex_);
  return api_manager_;
}

std::shared_ptr<StorageStrategy> ProjectManager::storage_strategy() const {
  std::lock_guard lock(state_mutex_);
  return storage_strategy_;
}

std::optional<std::set<std::string>> ProjectManager::_accessible_project_ids() const {
  std::lock_guard lock(state_mutex_);
  return accessible_project_ids_;
}

void ProjectManager::_set_accessible_project_ids(std::optional<std::set<std::string>> ids) {
  std::lock_guard lock(state_mutex_);
  accessible_project_ids_ = std::move(ids);
}

// Client and generation must come from one locked read; read apart, an old client could be paired
// with a new generation and its listing would pass as current.
ProjectManager::SignedInClient ProjectManager::_signed_in_client() const {
  std::lock_guard lock(state_mutex_);
  return {api_manager_, sign_in_generation_};
}

bool ProjectManager::_set_accessible_project_ids_listed_with(const SignedInClient& listed_with,
                                                             std::set<std::string> ids) {
  std::lock_guard lock(state_mutex_);
  // Compared under the same lock as the write, so no publish can slip in between. A listing made
  // at generation 4 is refused once the counter stands at 5, and _refresh_accessible_projects then
  // lists again.
  if (sign_in_generation_ != listed_with.generation) return false;
  accessible_project_ids_ = std::move(ids);
  return true;
}

}  // namespace vyn_sync
