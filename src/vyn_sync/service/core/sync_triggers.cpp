// The ways a sync starts: on the calling thread (scheduler, start-up) or on
// a background thread of its own (control requests). Each first tries the
// sync guard; a sync that meets another is answered at once, never queued.
#include "vyn_sync/backend/sync_results.hpp"
#include "vyn_sync/platform/threads.hpp"
#include "vyn_sync/service/core/service_events.hpp"
#include "vyn_sync/service/core/sync_service.hpp"
#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

// sync_running is true in both answers: a refused request met a running sync, and an accepted one
// has just begun its own.
nlohmann::ordered_json trigger_result(bool accepted, const std::string& message) {
  return {{"accepted", accepted}, {"sync_running", true}, {"message", message}};
}

nlohmann::ordered_json sync_failed_notice(const std::string& error) {
  auto notice = sync_notice("Sync Failed");
  notice["commit_message"] = error;
  notice["timestamp"] = service_utc_now();
  return notice;
}

}  // namespace

// Runs the whole sync on the calling thread. When the guard is taken, the answer is the first
// history entry, or a notice if the history is empty.
nlohmann::ordered_json SyncService::sync_now() {
  if (!sync_lock_.try_acquire()) {
    logger_.info("Sync service ignored request; sync already running");
    auto history = get_history();
    return history.empty() ? sync_notice("Sync Already Running") : history.front();
  }
  return _run_sync_with_acquired_lock("schedule");
}

// The caller must hold sync_lock_ and pair this with _end_sync. The state changes before the event
// goes out, so a subscriber that reads it on SYNC_STARTED sees a running sync.
void SyncService::_begin_sync(const char* trigger) {
  run_state_.mark_sync_started();
  events_.publish(service_events::SYNC_STARTED, {{"trigger", trigger}});
}

// The event carries the last recorded result, so a sync must record its result or failure before
// it calls this.
void SyncService::_end_sync() {
  run_state_.mark_sync_finished();
  events_.publish(service_events::SYNC_FINISHED, service_events::sync_finished(run_state_.last_sync_result()));
}

// Takes over the guard its caller acquired and releases it. A standard exception from the backend
// becomes a "Sync Failed" notice, so the caller gets JSON in that case too.
nlohmann::ordered_json SyncService::_run_sync_with_acquired_lock(const char* trigger) {
  _begin_sync(trigger);
  nlohmann::ordered_json result;
  try {
    result = backend_->sync_now(_stop_token());
    run_state_.record_sync_result(result);
  } catch (const std::exception& error) {
    run_state_.mark_sync_failed(error.what());
    _log_sync_failure("Sync service run failed", error);
    result = sync_failed_notice(error.what());
  }
  // Ended before the guard is released: the other way round, a new sync could begin in between and
  // then be marked finished by this one.
  _end_sync();
  sync_lock_.release();
  return result;
}

// False covers three cases: the guard was taken, the backend threw, or its result says that
// nothing was attempted.
bool SyncService::startup_sync_if_ready() {
  if (!sync_lock_.try_acquire()) return false;
  _begin_sync("startup");
  bool attempted = false;
  try {
    // The backend's answer, not only whether it was attempted: it says why
    // a start-up sync did nothing.
    auto result = backend_->sync_now(_stop_token());
    run_state_.record_sync_result(result);
    attempted = sync_result_attempted(result);
  } catch (const std::exception& error) {
    run_state_.mark_sync_failed(error.what());
    _log_sync_failure("Sync service startup sync failed", error);
  }
  _end_sync();
  sync_lock_.release();
  return attempted;
}

// The guard is acquired on this thread and released by the background thread, so sync_lock_ must
// allow a release from a thread that did not acquire it.
nlohmann::ordered_json SyncService::trigger_sync_now() {
  if (!sync_lock_.try_acquire()) {
    logger_.info("Sync service ignored request; sync already running");
    return trigger_result(false, "Sync already running");
  }
  _begin_sync("manual");
  _start_background_sync("sync-client-manual-sync", "Sync service background run failed",
                         [this](std::stop_token stop) { run_state_.record_sync_result(backend_->sync_now(stop)); });
  return trigger_result(true, "Sync started");
}

nlohmann::ordered_json SyncService::trigger_project_sync_now(const std::string& project_id,
                                                             const std::string& version_policy,
                                                             long long last_n_versions, bool delete_older_versions,
                                                             const std::string& updated_after_time_utc) {
  std::string id = trim(project_id);
  // Checked before the guard is tried, so the exception cannot leave it held.
  if (id.empty()) throw InvalidArgument("project_id is required");
  if (!sync_lock_.try_acquire()) {
    logger_.info("Project sync ignored; sync already running");
    return trigger_result(false, "Sync already running");
  }
  _begin_sync("project");
  _start_background_sync("sync-client-project-sync", "Project sync service background run failed",
                         [=, this](std::stop_token stop) {
                           backend_->sync_project_now(id, version_policy, last_n_versions, delete_older_versions,
                                                      updated_after_time_utc, stop);
                         });
  auto accepted = trigger_result(true, "Project sync started");
  accepted["project_id"] = id;
  return accepted;
}

// Called from catch blocks, while the exception is still being handled. During a service stop it
// writes one info line in place of the failure; a logger without a target writes no failure line.
void SyncService::_log_sync_failure(const char* failure_line, const std::exception& error) {
  // The stop called the sync's cloud calls off: that is no failure to trace.
  if (stop_event_.is_set()) {
    logger_.info("Sync ended by the service stop: %s", error.what());
    return;
  }
  if (logger_.get()) logger_.get()->exception(failure_line);
}

// The lock covers only fetching the token; the token itself is used after the lock is released.
std::stop_token SyncService::_stop_token() const {
  std::lock_guard lock(threads_mutex_);
  return stop_source_.get_token();
}

// The caller must hold sync_lock_ and have called _begin_sync; the new thread does the matching
// _end_sync and release. Both names are kept as bare pointers, so they must outlive the thread, as
// the string literals passed here do.
void SyncService::_start_background_sync(const char* thread_name, const char* failure_line,
                                         std::function<void(std::stop_token)> work) {
  std::lock_guard lock(threads_mutex_);
  // The previous background sync released the guard as its second-last
  // step, so it has ended or is about to; it takes no lock on its way out.
  if (background_sync_thread_.joinable()) background_sync_thread_.join();
  // Cleared before the thread exists, so that a waiter cannot take the previous sync's signal for
  // this one's.
  background_sync_done_.clear();
  // The token is read straight from stop_source_, because _stop_token would lock threads_mutex_ a
  // second time on this thread.
  background_sync_thread_ =
      std::thread([this, thread_name, failure_line, work = std::move(work), stop = stop_source_.get_token()] {
        platform::set_current_thread_name(thread_name);
        try {
          work(stop);
        } catch (const std::exception& error) {
          // An exception that left the thread function would end the process, so the failure is
          // recorded and logged here.
          run_state_.mark_sync_failed(error.what());
          _log_sync_failure(failure_line, error);
        }
        _end_sync();
        sync_lock_.release();
        background_sync_done_.set();
      });
}

}  // namespace vyn_sync
