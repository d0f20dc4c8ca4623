// The scheduler thread: a start-up sync, then one sync per interval. The
// interval counts from the end of the previous wait, sync or change, so a
// long sync delays the next one and ticks never pile up.
#include <algorithm>

#include "vyn_sync/platform/threads.hpp"
#include "vyn_sync/service/core/sync_service.hpp"

namespace vyn_sync {

int scheduled_interval_minutes(long long sync_interval) {
  return static_cast<int>(std::clamp<long long>(sync_interval, 0, MAX_SYNC_INTERVAL_MINUTES));
}

void SyncService::_apply_interval(int sync_interval) {
  int interval = scheduled_interval_minutes(sync_interval);
  int previous = sync_interval_minutes_.exchange(interval);
  if (interval == 0)
    logger_.info("Sync service interval set to %s", "manual only");
  else
    logger_.info("Sync service interval set to %s", std::to_string(interval) + " minute(s)");
  if (interval == previous) return;
  logger_.info("Sync service scheduler interval changed from %s to %s minute(s)", previous, interval);
  schedule_changed_event_.set();
}

std::optional<std::chrono::milliseconds> SyncService::_interval_duration() const {
  int minutes = sync_interval_minutes_.load();
  if (minutes <= 0) return std::nullopt;
  return options_.minute * minutes;
}

// Waits one interval; true when it elapsed, false when the interval changed
// or the service stops.
bool SyncService::_wait_for_next_tick() {
  schedule_changed_event_.clear();
  // `stop` sets the stop flag before it wakes this wait, so a stop that came
  // before the clear above is seen here.
  if (stop_event_.is_set()) return false;
  auto interval = _interval_duration();
  if (!interval) {
    schedule_changed_event_.wait();
    return false;
  }
  return !schedule_changed_event_.wait_for(*interval);
}

void SyncService::_run_scheduler() {
  platform::set_current_thread_name("sync-client-service");
  if (sync_interval_minutes_.load() > 0) startup_sync_if_ready();
  while (!stop_event_.is_set()) {
    bool elapsed = _wait_for_next_tick();
    if (stop_event_.is_set()) break;
    if (!elapsed) continue;
    try {
      update_from_settings();
      if (stop_event_.is_set()) break;  // the settings took long (a token refresh the stop called off)
      sync_now();
    } catch (const std::exception& error) {
      run_state_.mark_sync_failed(error.what());
      _log_sync_failure("Sync service scheduler iteration failed", error);
    }
  }
  scheduler_done_.set();
}

}  // namespace vyn_sync
