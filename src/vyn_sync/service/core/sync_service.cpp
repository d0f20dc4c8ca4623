/*
 * Builds the service around its backend, starts and stops its threads, applies settings and
 * answers status queries. Backend callbacks feed the run state, and project progress also goes to
 * the event stream; lock events from the listener take the same two ways. Stopping sets flags and
 * wakes the waiters first, and only then waits for the "done" events, after which threads are
 * joined. `start` undoes those flags, so the service can run again after a stop.
 */
#include "vyn_sync/service/core/sync_service.hpp"

#include "vyn_sync/config/store.hpp"
#include "vyn_sync/service/core/service_events.hpp"

namespace vyn_sync {

namespace {

std::optional<LockEventContext> context_or_nothing(SyncBackend& backend) { return backend.get_lock_event_context(); }

// A missing key or null gives "", a string comes without quotes, and other values come as JSON
// text, so the number 42 gives "42".
std::string text_field(const nlohmann::json& event, const char* key) {
  auto value = event.find(key);
  if (value == event.end() || value->is_null()) return "";
  return value->is_string() ? value->get<std::string>() : value->dump();
}

}  // namespace

// Members are initialised in the order the class declares them, so `service_paths_` is ready when
// the default backend is made from it. The callbacks set below capture `this`, so the object must
// stay where it is.
SyncService::SyncService(YamlSettingsStore& settings_store, std::optional<Logger> logger,
                         std::optional<ServicePaths> service_paths, std::unique_ptr<SyncBackend> backend,
                         SyncServiceOptions options)
    : settings_store_(settings_store),
      logger_(logger),
      service_paths_(service_paths ? std::move(*service_paths) : settings_store.service_paths()),
      options_(std::move(options)),
      backend_(backend ? std::move(backend) : std::make_unique<SyncBackend>(settings_store, logger, service_paths_)) {
  backend_->set_progress_callback(
      [this](const nlohmann::ordered_json& progress) { run_state_.set_sync_progress(progress); });
  backend_->set_transfer_callback(
      [this](const TransferProgress& transfers) { run_state_.set_transfer_progress(transfers); });
  backend_->set_project_transfer_callback([this](const ProjectTransfer& project) {
    run_state_.set_project_transfer(project);
    events_.publish(service_events::PROGRESS, service_events::progress(project));
    // A finished project is published twice, as progress and then as finished, after the run state
    // has taken it in.
    if (project.finished) events_.publish(service_events::PROJECT_FINISHED, service_events::project_finished(project));
  });
  // The context is asked for through a function, so each request sees the backend's current
  // settings, not those of construction.
  listener_ =
      std::make_unique<AppSyncLockEventListener>([this] { return context_or_nothing(*backend_); },
                                                 [this](const nlohmann::json& event) { _on_project_lock_event(event); },
                                                 logger.value_or(Logger()), options_.listener_timings);
  scheduler_done_.set();  // no scheduler runs yet
  // Set for the same reason: the destructor waits for it without a limit and would hang if no
  // background sync ever ran.
  background_sync_done_.set();
  _apply_settings(std::nullopt, true, TokenUse::saved);
}

SyncService::~SyncService() {
  stop();
  // Every thread below uses this object, so each must have ended before it
  // is freed; no lock is held meanwhile, as they take it.
  scheduler_done_.wait();
  background_sync_done_.wait();
  // Both events are set by now, so this limit is not actually waited for.
  auto far = std::chrono::steady_clock::time_point::max();
  _join_when_done(scheduler_thread_, scheduler_done_, far);
  _join_when_done(background_sync_thread_, background_sync_done_, far);
}

void SyncService::start() {
  {
    std::lock_guard lock(threads_mutex_);
    if (scheduler_thread_.joinable() && !scheduler_done_.is_set()) return;
    // A thread that has ended stays joinable until joined, and assigning a new one over it would
    // end the process.
    if (scheduler_thread_.joinable()) scheduler_thread_.join();
    // Both flags must be reset before the thread is made: its loop would otherwise leave at once,
    // and a later stop would take it for ended already.
    stop_event_.clear();
    scheduler_done_.clear();
    // A stop source cannot be reset once a stop was requested, so a restart needs a new one. Work
    // holding a token of the old source stays stopped.
    if (stop_source_.stop_requested()) stop_source_ = std::stop_source();
    scheduler_thread_ = std::thread([this] { _run_scheduler(); });
  }
  events_.reopen();
  listener_->start();
  logger_.info("Sync service scheduler started");
}

void SyncService::request_stop() {
  stop_event_.set();
  {
    // `start` may replace the stop source, so it is touched only under the lock.
    std::lock_guard lock(threads_mutex_);
    stop_source_.request_stop();
  }
  schedule_changed_event_.set();  // ends the scheduler's wait at once
  listener_->request_stop();
  events_.close();
}

bool SyncService::stop(std::chrono::milliseconds wait) {
  request_stop();
  // One deadline for all: the threads end side by side.
  auto deadline = std::chrono::steady_clock::now() + wait;
  bool ended = listener_->wait_stopped(deadline);
  // The join stands left of `&&` so that it runs even when an earlier wait failed; the other way
  // round, one late thread would leave the rest unjoined.
  ended = _join_when_done(scheduler_thread_, scheduler_done_, deadline) && ended;
  ended = _join_when_done(background_sync_thread_, background_sync_done_, deadline) && ended;
  logger_.info("Sync service scheduler stopped");
  return ended;
}

bool SyncService::_join_when_done(std::thread& thread, Event& done, std::chrono::steady_clock::time_point deadline) {
  if (!done.wait_until(deadline)) return false;
  // The thread is moved out under the lock and joined outside it. When two callers stop at once,
  // one gets the thread and the other an empty one, so it is joined only once. After a timeout it
  // stays in its field for a later call.
  std::thread ended;
  {
    std::lock_guard lock(threads_mutex_);
    ended = std::move(thread);
  }
  if (ended.joinable()) ended.join();  // it has returned from its work already
  return true;
}

SyncSettings SyncService::update_from_settings(const std::optional<SyncSettings>& settings) {
  return _apply_settings(settings, true);
}

SyncSettings SyncService::_apply_settings(const std::optional<SyncSettings>& settings, bool check_cache_scope,
                                          TokenUse tokens) {
  SyncSettings applied = backend_->update_from_settings(settings, tokens);
  // After applying: the project database opens with the project manager.
  if (check_cache_scope) _ensure_project_cache_matches_settings(applied);
  // Asking for the listener's context may refresh the token; with saved
  // tokens only there is no connection yet to compare it with.
  if (tokens == TokenUse::refreshed_when_due) listener_->request_reconnect_if_context_changed();
  _apply_interval(applied.sync_interval);
  return applied;
}

bool SyncService::is_sync_running() const { return run_state_.is_sync_running(); }

nlohmann::ordered_json SyncService::get_status() const {
  bool scheduler_running;
  {
    std::lock_guard lock(threads_mutex_);
    scheduler_running = scheduler_thread_.joinable() && !scheduler_done_.is_set();
  }
  // The two flags can differ: after a stop that timed out, the service counts as not running while
  // its scheduler still does.
  return run_state_.status({.service_running = !stop_event_.is_set(),
                            .scheduler_running = scheduler_running,
                            .lock_events_connected = listener_->connected()});
}

nlohmann::ordered_json SyncService::get_transfer_status() const { return run_state_.transfer_status(); }

nlohmann::ordered_json SyncService::get_last_sync_result() const { return run_state_.last_sync_result(); }

std::vector<nlohmann::ordered_json> SyncService::get_history() {
  // Checked first, so that history kept for another deployment is not returned.
  _ensure_project_cache_matches_settings();
  return backend_->get_history();
}

std::shared_ptr<SQLiteProjectDatabase> SyncService::_project_database() const {
  ProjectManager* manager = backend_->project_manager();
  return manager ? manager->project_database() : nullptr;
}

// Called by the listener; it counts, publishes and logs the event but starts no sync itself.
void SyncService::_on_project_lock_event(const nlohmann::json& event) {
  run_state_.count_lock_event();
  events_.publish(service_events::LOCK_CHANGED, service_events::lock_changed(event));
  logger_.info("AppSync project lock event received: project_id=%s operation=%s", text_field(event, "asset_id"),
               text_field(event, "operation_type"));
}

}  // namespace vyn_sync
