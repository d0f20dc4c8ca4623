// The downloads of a sync cycle: one pool of at most `download_workers`
// threads for the whole cycle, fed project after project, so the workers
// stay busy across project boundaries instead of filling and draining a
// pool per project. Results are recorded in the project database on the
// cycle's thread as downloads finish (those that finish close together in
// one write); each project is finished on its own, in the order its
// downloads were queued, so its retention can follow its own downloads
// while the next project's downloads run.
//
// Stopping: once the runtime's stop token is triggered, downloads not
// started yet are dropped and running ones end early; they count as failed.
// Destroying the object (also when a database error leaves it) drops what
// was not started and waits only for the downloads running.
//
// Thread-safety: every member runs on the cycle's thread, which alone
// writes the database; the workers only download and store files.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vyn_sync/database/project_types.hpp"
#include "vyn_sync/engine/cycle/sync_runtime.hpp"
#include "vyn_sync/engine/cycle/transfer_progress.hpp"
#include "vyn_sync/engine/cycle/version_download.hpp"
#include "vyn_sync/engine/cycle/version_locations.hpp"
#include "vyn_sync/util/completion_pool.hpp"

namespace vyn_sync {

// What the download phase of one project gives.
struct ProjectDownloadSummary {
  int saved_versions = 0;
  bool had_failures = false;
  std::string newest_timestamp;   // the given one, or a later stored version's time
  double database_seconds = 0.0;  // spent recording versions
  double download_seconds = 0.0;  // the phase minus the database time
  int not_started = 0;            // dropped by a stop before they started (counted in had_failures)
  // When its last download ended (when it was queued, for none): a project
  // finished after the next one was prepared did its work by then.
  std::chrono::steady_clock::time_point last_file_at{};
  double database_seconds_after_last_file = 0.0;  // recording done once no file was moving any more
};

// Hears of one version recorded in the database.
using VersionStoredCallback = std::function<void(const ProjectVersion&)>;
// Hears of one version whose download failed, with the last attempt's error.
using VersionFailedCallback = std::function<void(const ProjectData&, const ProjectVersion&, const std::string& error)>;

class CycleDownloads {
 public:
  // `on_stored` hears of each recorded version, `on_failed` of each failed
  // download, on the cycle's thread; `on_project` of each project's figures
  // (see ProjectTransferCallback), also from download workers while bytes
  // arrive, at most every LIVE_REPORT_INTERVAL per project.
  explicit CycleDownloads(const SyncRuntime& runtime, VersionStoredCallback on_stored = nullptr,
                          VersionFailedCallback on_failed = nullptr, ProjectTransferCallback on_project = nullptr);
  ~CycleDownloads();
  CycleDownloads(const CycleDownloads&) = delete;
  CycleDownloads& operator=(const CycleDownloads&) = delete;

  // Claims a location for each version, logs its "queued download" line and
  // hands it to the pool; all of them before any result is handled.
  // `project` must stay valid until the project is finished.
  void queue(const ProjectData& project, std::vector<ProjectVersion> versions, ProjectPosition position,
             const std::string& newest_timestamp, VersionLocationClaims& claims);

  // Records finished downloads of every queued project until the oldest
  // unfinished project has none left running, then returns its summary.
  // A database error is passed on (see above for the downloads left).
  ProjectDownloadSummary finish_oldest();

  // The bytes this cycle's downloads received so far, those still running
  // included; failed attempts' bytes are given back. Any thread.
  std::int64_t bytes_received() const { return bytes_received_.load(std::memory_order_relaxed); }

  static constexpr auto LIVE_REPORT_INTERVAL = std::chrono::milliseconds(250);

 private:
  struct Project;
  struct Finished;
  class ProjectBytes;

  ProjectTransfer _figures(const Project& queued, bool finished) const;
  // Reports the project's figures unless it was reported less than
  // LIVE_REPORT_INTERVAL ago; any thread.
  void _report_if_due(Project& queued);

  // Records the group, project by project.
  void record(std::vector<Finished>& group);
  // Logs the failures, records the successes in one database write, then
  // logs them, all in completion order.
  void record_project(Project& queued, const std::vector<const Finished*>& finished);
  void record_due(std::vector<Finished>& group, bool flush);

  const SyncRuntime& runtime_;
  VersionStoredCallback on_stored_;
  VersionFailedCallback on_failed_;
  std::deque<std::unique_ptr<Project>> projects_;  // queued, not finished yet
  std::vector<Finished> group_;                    // finished, not recorded yet
  std::chrono::steady_clock::time_point group_deadline_;
  ProjectTransferCallback on_project_;
  std::atomic<std::int64_t> bytes_received_{0};
  // Last: destroyed first, while what its tasks use still exists.
  std::unique_ptr<CompletionPool<Finished>> pool_;
};

// Downloading one project's chosen versions on their own, outside a cycle's
// shared pool (checkout of a version not stored yet): queued in order before
// any result is handled, recorded as they finish, on the caller's thread.
// Downloads the versions in parallel, records the successes as they finish
// and counts failures. A database error is passed on once the downloads
// running have finished; those not started yet are dropped. `on_stored`
// hears of each recorded version, on the calling thread.
ProjectDownloadSummary _download_versions_for_project(const SyncRuntime& runtime, const ProjectData& project,
                                                      const std::vector<ProjectVersion>& versions,
                                                      ProjectPosition position, const std::string& newest_timestamp,
                                                      VersionLocationClaims& claims,
                                                      const VersionStoredCallback& on_stored = nullptr);

}  // namespace vyn_sync
