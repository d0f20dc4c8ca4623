/*
 * Turns settings into one project manager and keeps it in step with later settings. The
 * constructor and `update_from_settings` both go through `_ensure_project_manager`, which builds
 * the manager at most once; afterwards `update_config` reconfigures that same object. Two mutexes
 * split the work: `making_mutex_` is held for a whole build attempt, `manager_mutex_` just long
 * enough to copy or set fields. The callback setters store their callback first, so a manager
 * built later starts with it, then hand it to the current manager.
 */
#include "vyn_sync/backend/sync_backend.hpp"

#include <algorithm>

#include <cstdlib>

#include "vyn_sync/config/api_endpoints.hpp"
#include "vyn_sync/config/store.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

// An unset variable and a blank one both give "", so the caller needs a single emptiness test.
std::string environment_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? trim(value) : "";
}

// The settings' storage path for their storage type; "" for a type no storage serves.
std::string resolve_storage_path(const SyncSettings& settings) {
  if (settings.storage_type == static_cast<int>(StorageType::LOCAL)) return trim(settings.local_path);
  if (settings.storage_type == static_cast<int>(StorageType::NETWORK)) return trim(settings.network_path);
  return "";
}

StorageConfig storage_config_of(const SyncSettings& settings) {
  return {settings.storage_type, resolve_storage_path(settings), settings.network_domain, settings.network_username,
          settings.network_password};
}

}  // namespace

std::string _resolve_api_url(const SyncSettings& settings) {
  std::string override_url = environment_text(API_URL_ENV_VAR);
  return override_url.empty() ? resolve_sync_api_url(settings.api_url) : override_url;
}

std::string _resolve_storage_path(const SyncSettings& settings) { return resolve_storage_path(settings); }

SyncBackend::SyncBackend(YamlSettingsStore& settings_store, std::optional<Logger> logger,
                         std::optional<ServicePaths> service_paths, ProgressCallback progress_callback,
                         SyncBackendSeams seams)
    : settings_store_(settings_store),
      logger_(std::move(logger)),
      service_paths_(service_paths ? std::move(*service_paths) : settings_store.service_paths()),
      seams_(std::move(seams)),
      progress_callback_(std::move(progress_callback)) {
  _ensure_project_manager(settings_store_.load(), TokenUse::saved);
}

// Returns a shared pointer so the manager stays alive while the setter calls it after the lock is
// released.
template <class Callback>
std::shared_ptr<ProjectManager> SyncBackend::_keep_callback(Callback& kept, const Callback& callback) {
  std::lock_guard lock(manager_mutex_);
  kept = callback;
  return project_manager_;
}

void SyncBackend::set_progress_callback(ProgressCallback callback) {
  if (auto manager = _keep_callback(progress_callback_, callback)) manager->set_progress_callback(std::move(callback));
}

void SyncBackend::set_transfer_callback(TransferCallback callback) {
  if (auto manager = _keep_callback(transfer_callback_, callback)) manager->set_transfer_callback(std::move(callback));
}

void SyncBackend::set_project_transfer_callback(ProjectTransferCallback callback) {
  if (auto manager = _keep_callback(project_transfer_callback_, callback))
    manager->set_project_transfer_callback(std::move(callback));
}

// The raw pointer stays valid as long as the backend lives, because `project_manager_` is never
// replaced once it is set.
ProjectManager* SyncBackend::project_manager() const {
  std::lock_guard lock(manager_mutex_);
  return project_manager_.get();
}

ApiCredentials SyncBackend::_resolve_credentials(const SyncSettings& settings, TokenUse tokens) {
  return {settings.username, settings.password, _resolve_auth_token(settings, tokens), _resolve_api_url(settings)};
}

void SyncBackend::_ensure_project_manager(const SyncSettings& settings, TokenUse tokens) {
  std::lock_guard making(making_mutex_);
  // A thread that waited for `making_mutex_` finds the manager the other thread made and leaves;
  // without this check it would build a second one.
  if (project_manager()) return;
  try {
    ProgressCallback progress;
    TransferCallback transfers;
    ProjectTransferCallback project_transfers;
    {
      std::lock_guard lock(manager_mutex_);
      progress = progress_callback_;
      transfers = transfer_callback_;
      project_transfers = project_transfer_callback_;
    }
    // Every client the manager makes asks this backend for a refreshed token
    // when the API refuses the saved one.
    auto factories = seams_.project_manager_factories;
    // `make` captures the original factory by value before the member is overwritten; calling the
    // member from inside the lambda would call the lambda itself. `factories` is a copy, so
    // `seams_` stays unwrapped and a second build attempt does not wrap the factory twice.
    factories.make_api_manager = [this, make = factories.make_api_manager](const ApiCredentials& credentials,
                                                                           const OptionalLogger& logger) {
      auto client = make(credentials, logger);
      if (client) client->set_token_renewer([this] { return _renew_refused_token(); });
      return client;
    };
    auto manager = std::make_shared<ProjectManager>(_resolve_credentials(settings, tokens), storage_config_of(settings),
                                                    logger_.get() ? std::optional(*logger_.get()) : std::nullopt,
                                                    service_paths_, progress, factories);
    // The callbacks are set before the manager is published, so other threads cannot reach it
    // while it still lacks them.
    manager->set_transfer_callback(transfers);
    manager->set_project_transfer_callback(project_transfers);
    std::lock_guard lock(manager_mutex_);
    project_manager_ = std::move(manager);
  } catch (const std::exception&) {
    // The exception ends here and `project_manager_` stays null, which is what lets the next
    // `update_from_settings` try again.
    if (logger_.get())
      logger_.get()->exception("Failed to initialize sync runtime; app will start in disconnected mode");
  }
}

SyncSettings SyncBackend::update_from_settings(const std::optional<SyncSettings>& given, TokenUse tokens) {
  SyncSettings settings = given ? *given : settings_store_.load();
  _ensure_project_manager(settings, tokens);
  ProjectManager* manager = project_manager();
  if (!manager) return settings;
  // KiB become bytes: 512 gives 524288, and a negative limit counts as 0. The cast comes before
  // the multiplication because 2097152 * 1024 no longer fits a 32-bit int.
  manager->set_bandwidth_limit(static_cast<std::uint64_t>(std::max(0, settings.bandwidth_limit_kib_per_second)) * 1024);
  // Resolved outside the try block, so an error here reaches the caller, while a failing
  // `update_config` is just logged.
  auto credentials = _resolve_credentials(settings, tokens);
  try {
    manager->update_config(credentials, storage_config_of(settings));
  } catch (const std::exception&) {
    if (logger_.get()) logger_.get()->exception("Failed to refresh runtime from settings; keeping previous state");
  }
  return settings;
}

}  // namespace vyn_sync
