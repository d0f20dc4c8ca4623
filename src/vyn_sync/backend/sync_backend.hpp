// The sync backend: turns the saved settings into the one configured project
// manager, resolves the cloud token of the configured sign-in mode
// (refreshing saved tokens shortly before they expire and saving the new
// ones), runs syncs with the saved selection and version policy, turns stored
// history rows into display entries and gives the lock event listener its
// connection details.
//
// Where the work lives: settings application and the project manager here
// and in sync_backend.cpp; tokens in saved_tokens.cpp; syncs in
// sync_runs.cpp; the lock event context in lock_event_endpoints.cpp; the
// result records in sync_results.hpp.
//
// Thread-safety: every operation may be called from any thread, also while a
// sync runs on another. The project manager is made once and then only
// reconfigured; it serialises its own reconfiguration and lets work in flight
// keep the collaborators it began with. The read-refresh-save of saved
// tokens is serialised, so two threads never spend one refresh token.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "vyn_sync/backend/lock_event_context.hpp"
#include "vyn_sync/config/paths.hpp"
#include "vyn_sync/config/settings.hpp"
#include "vyn_sync/engine/project_manager.hpp"
#include "vyn_sync/logging/optional_logger.hpp"

namespace vyn_sync {

class YamlSettingsStore;

// A saved token is refreshed once the current time is this close to its expiry.
inline constexpr int SSO_REFRESH_WINDOW_SECONDS = 300;
// Environment overrides of the API base URL and of the lock event endpoint.
inline constexpr const char* API_URL_ENV_VAR = "SYNC_CLIENT_API_URL";
inline constexpr const char* APPSYNC_EVENTS_ENDPOINT_ENV_VAR = "SYNC_CLIENT_APPSYNC_EVENTS_ENDPOINT";

// The refresh-token grant: (API URL, refresh token) -> the token endpoint's
// answer. Throws on any failure.
using TokenRefresher = std::function<nlohmann::json(const std::string& api_url, const std::string& refresh_token)>;

// The API base URL everything the backend configures uses: the environment
// override when set and not blank (as it is), else the settings' URL
// cleaned, else the production URL.
std::string _resolve_api_url(const SyncSettings& settings);
// The local folder (type 0) or UNC path (type 1), trimmed; "" for other types.
std::string _resolve_storage_path(const SyncSettings& settings);

// Whether applying settings may call the token endpoint: `saved` uses the
// saved token as it is (building, where nothing may wait for the cloud).
enum class TokenUse { saved, refreshed_when_due };

// After a refresh failed, the saved token is used without another attempt
// for this long: the calls of one sync or one start-up, which each ask for
// the token, then meet a token endpoint that does not answer only once.
inline constexpr std::chrono::seconds FAILED_REFRESH_PAUSE{10};

// What tests replace; the service keeps the defaults.
struct SyncBackendSeams {
  CollaboratorFactories project_manager_factories{};
  TokenRefresher refresh_tokens = nullptr;  // null: the deployment's token endpoint
};

class SyncBackend {
 public:
  // Loads the settings and makes the project manager with the saved token
  // (no refresh); a manager that cannot be made leaves the backend in
  // disconnected mode (logged), and every `update_from_settings` tries
  // again. Errors of reading the settings or the saved tokens themselves propagate.
  SyncBackend(YamlSettingsStore& settings_store, std::optional<Logger> logger = std::nullopt,
              std::optional<ServicePaths> service_paths = std::nullopt, ProgressCallback progress_callback = nullptr,
              SyncBackendSeams seams = {});
  SyncBackend(const SyncBackend&) = delete;
  SyncBackend& operator=(const SyncBackend&) = delete;

  // The receiver of the project manager's progress maps; kept for a manager made later.
  void set_progress_callback(ProgressCallback callback);
  // The receiver of the running cycle's download figures; kept likewise.
  void set_transfer_callback(TransferCallback callback);
  // The receiver of each project's figures in the running cycle; kept likewise.
  void set_project_transfer_callback(ProjectTransferCallback callback);

  // Applies the given settings, or the saved ones when none are given, to
  // the project manager (making it first when there is none) and returns
  // them. A failed reconfiguration is logged and the manager keeps its state.
  SyncSettings update_from_settings(const std::optional<SyncSettings>& settings = std::nullopt,
                                    TokenUse tokens = TokenUse::refreshed_when_due);

  // One sync with the saved selection and policy: a HistoryEntry (the newest
  // stored version afterwards) or a SyncNotice ("Sync Not Configured", "No
  // Projects Selected", "No Synced Projects"). Errors of the project listing
  // and of the cycle pass on. A stop request ends the cycle between projects.
  nlohmann::ordered_json sync_now(std::stop_token stop = {});
  // `sync_now`; false when it found nothing to do ("Sync Not Configured" or
  // "No Projects Selected"), true otherwise.
  bool startup_sync_if_ready(std::stop_token stop = {});
  // One project with the given policy; the saved selection and policy are
  // neither read nor changed. Throws "Sync runtime is not configured" when
  // not ready, then InvalidArgument("project_id is required") for a blank id.
  // Returns the newest HistoryEntry, or {"project_id"} when there is none.
  nlohmann::ordered_json sync_project_now(const std::string& project_id, const std::string& version_policy = "all",
                                          long long last_n_versions = 3, bool delete_older_versions = false,
                                          const std::string& updated_after_time_utc = "", std::stop_token stop = {});

  // Catalog operations (catalog_operations.cpp); all but the cached catalog
  // apply the saved settings first. Without a project manager: {"ides": [],
  // "vendors": []}, empty lists and the empty catalog.
  //
  // The manager's vendor and IDE options (fetched and cached).
  nlohmann::ordered_json get_vendors_filters_list();
  // The manager's root group payloads (fetched and cached).
  nlohmann::ordered_json get_groups_list();
  // Every project of the account; then removes the projects the account
  // cannot see from the saved selection and favourites (a failed listing is
  // retried once by the access check for that). Empty when the access check
  // fails too.
  std::vector<ProjectData> get_all_projects_list();
  // The manager's cached catalog; never calls the cloud.
  nlohmann::ordered_json get_cached_filter_catalog();

  // HistoryEntry records of the accessible projects' stored versions, newest first.
  std::vector<nlohmann::ordered_json> get_history();

  // Project operations (project_operations.cpp): the saved settings are
  // applied, then the project manager's operation of the same name answers.
  // Without a project manager they throw "Sync runtime is not configured";
  // `get_checkout_states` applies no settings and is then empty.
  nlohmann::ordered_json checkout_project(const std::string& project_id, const std::string& version_id = "",
                                          const std::string& message = "");
  nlohmann::ordered_json discard_checkout(const std::string& project_id, const std::string& message = "");
  nlohmann::ordered_json checkin_project(const std::string& project_id, const std::string& commit_message = "");
  nlohmann::ordered_json resolve_project_open_path(const std::string& project_id, const std::string& version_id = "",
                                                   const std::string& fallback_path = "");
  std::vector<nlohmann::ordered_json> get_checkout_states();
  nlohmann::ordered_json lock_project(const std::string& project_id, const std::string& message = "");
  nlohmann::ordered_json unlock_project(const std::string& project_id, const std::string& message = "");
  nlohmann::ordered_json get_project_latest_version_state(const std::string& project_id);

  // The endpoint, id token (possibly just refreshed) and tenant id the lock
  // event listener subscribes with; texts are "" where unknown.
  LockEventContext get_lock_event_context();

  // The project manager, or null in disconnected mode.
  ProjectManager* project_manager() const;

 private:
  // Keeps `callback` for managers made later and gives the current manager
  // (may be null), to which the caller hands it outside the lock.
  template <class Callback>
  std::shared_ptr<ProjectManager> _keep_callback(Callback& kept, const Callback& callback);
  ProjectManager& _configured_project_manager();
  void _ensure_project_manager(const SyncSettings& settings, TokenUse tokens);
  ApiCredentials _resolve_credentials(const SyncSettings& settings, TokenUse tokens);
  std::string _resolve_auth_token(const SyncSettings& settings, TokenUse tokens = TokenUse::refreshed_when_due);
  std::string _resolve_saved_token(const SyncSettings& settings, bool sso, TokenUse tokens);
  // True while a refresh with `refresh_token` failed less than FAILED_REFRESH_PAUSE ago.
  bool _refresh_failed_lately(const std::string& refresh_token) const;
  // The API refused the saved token: one refresh with the saved refresh
  // token, whatever the saved expiry says. The new token, or "" when the
  // refresh was not possible or failed.
  std::string _renew_refused_token();
  std::string _refresh_saved_token(const SyncSettings& settings, bool sso, const std::string& id_token,
                                   const std::string& refresh_token, const std::string& identity_provider);
  void _reconcile_saved_project_scope(const std::set<std::string>& accessible_ids);
  nlohmann::ordered_json _newest_history_entry_or(nlohmann::ordered_json fallback);

  YamlSettingsStore& settings_store_;
  OptionalLogger logger_;
  ServicePaths service_paths_;
  SyncBackendSeams seams_;
  std::mutex token_mutex_;  // one read-refresh-save of saved tokens at a time; guards the two below
  std::string failed_refresh_token_;
  std::chrono::steady_clock::time_point failed_refresh_at_;
  std::mutex making_mutex_;  // one attempt at making the project manager at a time

  mutable std::mutex manager_mutex_;  // guards the fields below; never held across a call out
  std::shared_ptr<ProjectManager> project_manager_;
  ProgressCallback progress_callback_;
  TransferCallback transfer_callback_;
  ProjectTransferCallback project_transfer_callback_;
};

}  // namespace vyn_sync
