// The sync service's run state: how many syncs run, when the last one
// started and finished, its error, the current progress record, the running
// cycle's download figures, what the last finished sync did, and the lock
// event count, with the status records built from them.
//
// Thread-safety: every operation may be called from any thread; each takes
// one short lock and never calls out while holding it, so a status read
// never waits for a sync. Records are copied in and out whole.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "vyn_sync/engine/cycle/transfer_progress.hpp"
#include "vyn_sync/service/core/sync_outcome.hpp"

namespace vyn_sync {

// The service's own UTC time text: ISO 8601 with microseconds and
// "+00:00", the microseconds left out when they are exactly zero.
std::string service_utc_now();

// The SyncProgress record of a state the service sets itself:
// "idle" ("Idle"), "starting" ("Starting sync") or "failed" ("Sync failed").
nlohmann::ordered_json service_progress(const std::string& state, const std::string& message);

// What the status record reads from outside the run state.
struct ServiceActivity {
  bool service_running = false;
  bool scheduler_running = false;
  bool lock_events_connected = false;
};

class RunState {
 public:
  RunState();

  // A sync begins: one more running, start time now, error cleared, progress "starting", figures reset.
  void mark_sync_started();
  // A sync ended: one fewer running (never below 0), finish time now; progress "idle" once none runs.
  // What it did becomes the last sync's record; failed downloads become the
  // error text when it raised none.
  void mark_sync_finished();
  // A sync or scheduler step failed: the error text kept, progress "failed".
  void mark_sync_failed(const std::string& error);
  // The answer the running sync gave: a "Sync Not Configured" or "No
  // Projects Selected" notice tells why it did nothing.
  void record_sync_result(const nlohmann::ordered_json& result);
  // Progress as the project manager reports it; the five keys are copied
  // ("" and 0 where absent), the map itself is not kept.
  void set_sync_progress(const nlohmann::ordered_json& progress);
  void set_transfer_progress(const TransferProgress& transfers);
  // A project's figures, from any thread: the bytes of files still
  // downloading reach the transfer snapshot through them.
  void set_project_transfer(const ProjectTransfer& project);
  void count_lock_event();

  bool is_sync_running() const;
  int lock_event_revision() const;
  // The ServiceStatus record, with "last_sync_result" after its ten keys.
  nlohmann::ordered_json status(const ServiceActivity& activity) const;
  // The record of the last finished sync (sync_outcome.hpp).
  nlohmann::ordered_json last_sync_result() const;
  // The transfer snapshot (see SyncService::get_transfer_status); its
  // figures stay those of the last sync until the next one starts.
  nlohmann::ordered_json transfer_status() const;

 private:
  mutable std::mutex mutex_;
  int running_syncs_ = 0;
  std::string last_sync_started_at_;
  std::string last_sync_finished_at_;
  std::string last_error_;
  nlohmann::ordered_json progress_;
  TransferProgress transfers_;
  std::int64_t bytes_received_ = 0;  // the newest live count, from either report
  // The project figures of the transfer snapshot: the last the sync reported,
  // kept after it ends (when progress_ turns "idle") until the next one starts,
  // so a reader that polls just after the end still sees where it finished.
  nlohmann::ordered_json transfer_projects_;
  // What the running sync has told so far, for its record when it ends.
  FinishedSync current_;
  nlohmann::ordered_json last_sync_result_;
  int lock_event_revision_ = 0;
};

}  // namespace vyn_sync
