// service/core/: the service proper — scheduler, syncs, run state, settings checks, sign-in and sign-out, the filter
// catalog.
//
// The sync service: the orchestrator between the control interface and the
// sync backend. It owns the scheduler thread ("sync-client-service"), makes
// sure at most one sync runs at a time, runs on-demand syncs on threads of
// their own ("sync-client-manual-sync", "sync-client-project-sync"), keeps
// the run state and progress, counts lock events heard by the lock event
// listener, and answers the status queries front ends poll.
//
// Where the work lives: construction, start and stop here and in
// sync_service.cpp; the scheduler loop in sync_scheduler.cpp; the sync entry
// points in sync_runs.cpp; run state, progress and status in run_state.hpp.
//
// Thread-safety: every operation may be called from any thread. Syncs are
// guarded by a flag that is only ever tried, never waited for; a second
// request is answered "Sync already running". Status reads take a short
// lock and never wait for a sync. `stop` may be called more than once and
// waits a bounded time; no lock is held while it waits. Destroying the
// service stops it and waits for every thread it started: a running sync is
// asked to stop and ends before its next project (the runtime calls the
// cloud calls of a stopping process off, so that wait is short).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <semaphore>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "vyn_sync/backend/sync_backend.hpp"
#include "vyn_sync/config/paths.hpp"
#include "vyn_sync/config/settings.hpp"
#include "vyn_sync/config/store.hpp"
#include "vyn_sync/logging/optional_logger.hpp"
#include "vyn_sync/service/core/event_stream.hpp"
#include "vyn_sync/service/core/run_state.hpp"
#include "vyn_sync/service/lock_events/appsync_events.hpp"
#include "vyn_sync/util/event.hpp"

namespace vyn_sync {

class YamlSettingsStore;
class SQLiteProjectDatabase;

// The interval before the settings are first applied; not a lower bound.
inline constexpr int MIN_SYNC_INTERVAL_MINUTES = 1;
inline constexpr int SECONDS_PER_MINUTE = 60;
// The longest interval the scheduler runs (a year): a larger saved value is
// run as this, so that no interval is too long to wait for.
inline constexpr int MAX_SYNC_INTERVAL_MINUTES = 525600;

// The interval the scheduler runs for a saved `sync_interval`: below 0 is 0
// (manual only), above MAX_SYNC_INTERVAL_MINUTES is that.
int scheduled_interval_minutes(long long sync_interval);

// What tests and test runs change; the service keeps the defaults.
struct SyncServiceOptions {
  // The length of one minute of the sync interval.
  std::chrono::milliseconds minute = std::chrono::seconds(SECONDS_PER_MINUTE);
  AppSyncListenerTimings listener_timings{};
};

class SyncService {
 public:
  static constexpr auto THREAD_JOIN_TIMEOUT = std::chrono::seconds(5);

  // Makes the backend (or takes the given one), wires its progress to the
  // run state, makes the lock event listener (not started) and applies the
  // saved settings. Errors of reading the settings or saved secrets propagate.
  SyncService(YamlSettingsStore& settings_store, std::optional<Logger> logger = std::nullopt,
              std::optional<ServicePaths> service_paths = std::nullopt, std::unique_ptr<SyncBackend> backend = nullptr,
              SyncServiceOptions options = {});
  // Stops the service and waits for every thread it started.
  ~SyncService();
  SyncService(const SyncService&) = delete;
  SyncService& operator=(const SyncService&) = delete;

  // Starts the scheduler thread and the lock event listener; returns at once.
  // Nothing happens while the scheduler thread is still alive.
  void start();
  // Asks the listener, the scheduler and a running sync to stop, without
  // waiting: a waiting scheduler is woken and ends at once; a running sync
  // ends before its next project.
  void request_stop();
  // `request_stop`, then waits at most `wait` in all for the listener, the
  // scheduler and a background sync to end. True when every one has ended.
  bool stop(std::chrono::milliseconds wait = THREAD_JOIN_TIMEOUT);

  // Applies the given or the saved settings to the backend, reconnects the
  // listener when its context changed, and takes the sync interval from
  // them (negative counts as 0, manual only); a changed interval restarts
  // the scheduler's wait. Returns the applied settings. (Construction applies
  // them without calling the cloud, so a token endpoint that does not answer
  // cannot hold the start-up.)
  SyncSettings update_from_settings(const std::optional<SyncSettings>& settings = std::nullopt);

  // One sync on the calling thread: the backend's result, the "Sync Failed"
  // notice when it raised, or, while another sync runs, the newest history
  // entry (else the "Sync Already Running" notice).
  nlohmann::ordered_json sync_now();
  // A sync on the thread "sync-client-manual-sync"; returns a TriggerResult at once.
  nlohmann::ordered_json trigger_sync_now();
  // One project's sync on the thread "sync-client-project-sync"; returns a
  // TriggerResult at once. Throws InvalidArgument("project_id is required")
  // for a blank id, before anything else.
  nlohmann::ordered_json trigger_project_sync_now(const std::string& project_id,
                                                  const std::string& version_policy = "all",
                                                  long long last_n_versions = 3, bool delete_older_versions = false,
                                                  const std::string& updated_after_time_utc = "");
  // The start-up sync: false when a sync runs already, nothing was ready or
  // selected, or it raised.
  bool startup_sync_if_ready();

  bool is_sync_running() const;
  // The ServiceStatus record; in-memory only.
  nlohmann::ordered_json get_status() const;
  // One snapshot of the running (or last) sync for progress displays:
  // "sync_running", "project_index", "total_projects", "project",
  // "versions_done", "versions_total", "bytes_done", "bytes_expected";
  // every figure 0 before the first sync. In-memory only.
  nlohmann::ordered_json get_transfer_status() const;
  // Filter catalog and sync selection (sync_catalog.cpp).
  //
  // The catalog front ends choose from, fresh from the cloud (see
  // filter_catalog.hpp); cloud failures give empty parts, never an error.
  nlohmann::ordered_json get_filter_catalog();
  // The last cached catalog, as the database keeps it; works offline.
  nlohmann::ordered_json get_cached_filter_catalog();
  // The saved selection, favourites ({"favorite_project_ids": [...]}) and
  // version policy as maps (selection_maps.hpp). The saves hand their
  // arguments to the settings store, which cleans them; its errors (an
  // unwritable settings file) reach the caller.
  nlohmann::ordered_json get_selected_filters();
  void save_selected_filters(const std::vector<std::string>& selected_project_ids,
                             const std::vector<std::string>& selected_vendor_ids = {},
                             const std::vector<std::string>& selected_ide_config_ids = {},
                             const std::vector<std::string>& selected_group_ids = {}, bool sync_all_projects = false,
                             const std::string& active_filter = DEFAULT_ACTIVE_FILTER);
  nlohmann::ordered_json get_favorite_project_ids();
  void save_favorite_project_ids(const std::vector<std::string>& project_ids);
  nlohmann::ordered_json get_version_policy();
  void save_version_policy(const std::string& version_policy, long long last_n_versions,
                           bool delete_older_versions = false, const std::string& updated_after_time_utc = "");

  // HistoryEntry records, newest first.
  std::vector<nlohmann::ordered_json> get_history();
  // What the last finished sync did (the status's "last_sync_result",
  // sync_outcome.hpp). In-memory only.
  nlohmann::ordered_json get_last_sync_result() const;

  // Project operations, handed to the backend's operation of the same name
  // (project_operations.cpp). None takes the sync guard: they may run
  // during a sync.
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

  // The saved settings (the login password read from the credential store).
  SyncSettings load_settings();
  // Checks the local storage folder (storage type 0; InvalidArgument with the
  // user's message when it is unusable), then saves as save_login_settings.
  SyncSettings save_settings(const SyncSettings& settings);
  // Saves without the folder check: an empty password keeps the saved one
  // (unless signing in by SSO), an empty network password keeps the saved one
  // for a network user; then applies the settings and returns them.
  SyncSettings save_login_settings(const SyncSettings& settings);

  // Sign-in and storage checks (sign_in_check.cpp, smb_check.cpp). Each
  // saves its result as the latest status and returns it; neither saves the
  // settings. A successful password check saves the tokens it got.
  nlohmann::ordered_json verify_settings(const SyncSettings& settings);
  nlohmann::ordered_json get_settings_auth_status();
  // Takes the SSO tokens a front end obtained ("username", "api_url",
  // "id_token", "refresh_token", "identity_provider", "expires_at",
  // "expires_in"); InvalidArgument when user, API URL or id token is missing.
  SyncSettings save_sso_auth(const nlohmann::json& auth);
  nlohmann::ordered_json verify_smb_settings(const SyncSettings& settings);
  nlohmann::ordered_json get_settings_smb_status();
  // Forgets the user, its secrets and every setting (sign_out.cpp). Refused
  // with std::runtime_error while a sync runs or a checkout exists.
  SyncSettings logout();

  SyncBackend& backend() { return *backend_; }
  // What front ends follow instead of polling the status (event_stream.hpp);
  // closed by `request_stop`, so no front end waits past the shutdown.
  EventStream& events() { return events_; }

 private:
  void _run_scheduler();
  bool _wait_for_next_tick();
  std::optional<std::chrono::milliseconds> _interval_duration() const;
  void _apply_interval(int sync_interval);
  nlohmann::ordered_json _run_sync_with_acquired_lock(const char* trigger);
  // Marks the sync started and tells the event stream, with what started it
  // ("schedule", "startup", "manual", "project").
  void _begin_sync(const char* trigger);
  // Marks the sync finished and tells the event stream what it did.
  void _end_sync();
  // Runs `work` on a new thread named `thread_name` that marks the sync
  // finished and releases the guard when done; `failure_line` is logged with
  // the trace of an error. Called with the guard held and the sync marked started.
  void _start_background_sync(const char* thread_name, const char* failure_line,
                              std::function<void(std::stop_token)> work);
  // Logs a sync's failure with its trace under `failure_line`; one the stop
  // caused is logged as such. Called inside the handler of `error`.
  void _log_sync_failure(const char* failure_line, const std::exception& error);
  // Stops with `stop`: the running sync ends before its next project.
  std::stop_token _stop_token() const;
  void _on_project_lock_event(const nlohmann::json& event);
  SyncSettings _save_settings(SyncSettings incoming);
  SyncSettings _apply_settings(const std::optional<SyncSettings>& settings, bool check_cache_scope,
                               TokenUse tokens = TokenUse::refreshed_when_due);
  // Joins `thread` once `done` is set, waiting for that until `deadline`;
  // true when the thread has ended (or there was none).
  bool _join_when_done(std::thread& thread, Event& done, std::chrono::steady_clock::time_point deadline);
  // Null without a project manager. Shared so a reconfiguration meanwhile
  // cannot close it under the caller.
  std::shared_ptr<SQLiteProjectDatabase> _project_database() const;

  nlohmann::ordered_json _verify_settings_result(const SyncSettings& settings, const std::string& password);
  void _save_password_auth_tokens(const std::string& username, const std::string& api_url,
                                  const nlohmann::ordered_json& tokens);
  void _save_settings_auth_status(const nlohmann::ordered_json& status);
  nlohmann::ordered_json _verify_smb_settings_result(const SyncSettings& settings);
  void _save_settings_smb_status(const nlohmann::ordered_json& status);

  // The project cache belongs to one deployment (project_cache_scope.cpp).
  void _ensure_project_cache_matches_settings(const std::optional<SyncSettings>& settings = std::nullopt);
  void _handle_deployment_switch(const SyncSettings& old_settings, const SyncSettings& new_settings);
  void _clear_project_cache();
  void _clear_selected_filters_for_deployment_switch();
  void _set_project_cache_api_url(const std::string& api_url);
  bool _history_sync_policy_has_deployment_selection();

  YamlSettingsStore& settings_store_;
  OptionalLogger logger_;
  ServicePaths service_paths_;
  SyncServiceOptions options_;
  std::unique_ptr<SyncBackend> backend_;
  RunState run_state_;
  EventStream events_;

  std::binary_semaphore sync_lock_{1};  // held for the whole of every sync; released by the thread that ran it
  std::atomic<int> sync_interval_minutes_{MIN_SYNC_INTERVAL_MINUTES};
  Event stop_event_;
  Event schedule_changed_event_;
  Event scheduler_done_;
  Event background_sync_done_;

  mutable std::mutex threads_mutex_;  // guards the fields below; never held while waiting
  std::stop_source stop_source_;
  std::thread scheduler_thread_;
  std::thread background_sync_thread_;

  // Last: its thread calls into the members above until it is stopped.
  std::unique_ptr<AppSyncLockEventListener> listener_;
};

}  // namespace vyn_sync
