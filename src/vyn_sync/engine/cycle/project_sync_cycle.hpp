// engine/cycle/: one sync cycle and its version steps — selection, downloads, stored versions, retention.
//
// One catalog sync cycle: list the projects, and for each selected one save
// its record, bring its versions in line with the cloud and the history
// policy (reconcile, choose, dedupe, migrate, download, retain), then move
// the sync checkpoint forward when no download failed. Each project's wall
// time is logged split into download, database and other time.
//
// A cycle works on one SyncRuntime from start to end: a configuration change
// made meanwhile does not reach it.
//
// Errors of the project or version listing and of the database end the cycle
// and reach the caller; the checkpoint and the finishing log lines are then
// not written. A failed download does not end it.
//
// One pool of download workers serves the whole cycle. While a project's
// downloads run, the cycle already prepares the next project and queues its
// downloads, then finishes the first one (records its downloads, runs its
// retention, logs its timing): at most two projects are in hand at once, so
// the cycle's memory follows the largest project, not the catalog.
//
// Stopping: a triggered stop token starts no further project, drops the
// downloads not started and ends the running ones; what finished is
// recorded, and the checkpoint does not move.
//
// Thread-safety: a cycle object runs once, on its caller's thread; progress
// notifications and every database write happen on that thread. Only the
// download workers run beside it.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "vyn_sync/database/project_types.hpp"
#include "vyn_sync/engine/cycle/cycle_downloads.hpp"
#include "vyn_sync/engine/cycle/sync_runtime.hpp"
#include "vyn_sync/engine/cycle/transfer_progress.hpp"
#include "vyn_sync/engine/cycle/version_locations.hpp"
#include "vyn_sync/engine/cycle/version_selection.hpp"

namespace vyn_sync {

// Timestamp-filtered discovery of projects and versions; off, so every cycle
// lists everything and can see versions deleted in the cloud.
inline constexpr bool USE_INCREMENTAL_DISCOVERY = false;

// The line that frames a cycle's log.
inline constexpr const char* SYNC_LOG_RULE = "============================================================";

// Receives progress maps {"state", "message", "project_index",
// "total_projects", "project"}, on the cycle's thread.
using ProgressCallback = std::function<void(const nlohmann::ordered_json&)>;

// A "syncing" progress map.
nlohmann::ordered_json sync_progress(const std::string& message, std::size_t project_index, std::size_t total_projects,
                                     const std::string& project);

// The trimmed, non-empty ids; an absent or empty list gives the empty set
// (no selection: every project).
std::set<std::string> _sanitize_selected_project_ids(const std::optional<std::vector<std::string>>& ids);

// The project's name, trimmed, else its id, trimmed.
std::string _project_display_name(const ProjectData& project);

// Whether the project's update time is strictly later than the checkpoint;
// an unparsable project time is not changed, an unparsable checkpoint is.
bool _is_project_changed_since_sync(const std::string& project_updated_time, const std::string& last_sync_timestamp);

// What one project's sync gives the cycle.
struct ProjectSyncResult {
  int saved_versions_delta = 0;
  bool had_failures = false;
  std::string newest_timestamp;
};

class ProjectSyncCycle {
 public:
  // The progress map names the project whose files are moving: the next
  // project is announced once the one before it is finished, though its
  // downloads were queued earlier. `notify_project` hears of each project's
  // own figures (see ProjectTransferCallback).
  ProjectSyncCycle(SyncRuntime runtime, ProgressCallback notify_progress, TransferCallback notify_transfer = nullptr,
                   ProjectTransferCallback notify_project = nullptr);

  // Runs the cycle; returns the number of versions downloaded and recorded.
  // `selected_project_ids` empty or absent: every project.
  int run(const std::optional<std::vector<std::string>>& selected_project_ids, const VersionPolicy& policy,
          std::stop_token stop = {});

 private:
  // A project whose downloads are queued and not finished yet.
  struct StartedProject {
    const ProjectData* project = nullptr;
    ProjectPosition position;
    std::chrono::steady_clock::time_point start;
    double database_seconds = 0.0;
  };
  struct CycleTotals {
    int saved_versions = 0;
    bool had_failures = false;
    std::string newest_timestamp;
    void add(const ProjectSyncResult& result);
  };

  // Syncs the projects in order, each one's downloads overlapping the next
  // one's preparation.
  void _sync_projects(const std::vector<ProjectData>& projects, bool selection_active,
                      const std::string& last_sync_timestamp, const VersionPolicy& policy, CycleTotals& totals);
  std::vector<ProjectData> _prepare_projects_for_sync(const std::string& last_sync_timestamp,
                                                      const std::set<std::string>& selection);
  // Saves the project, chooses its versions and queues their downloads.
  StartedProject _start_project(const ProjectData& project, bool selection_active,
                                const std::string& last_sync_timestamp, const VersionPolicy& policy,
                                ProjectPosition position, VersionLocationClaims& claims, CycleDownloads& downloads);
  // Records the project's downloads, then runs its retention.
  ProjectSyncResult _finish_project(const StartedProject& started, const VersionPolicy& policy,
                                    CycleDownloads& downloads);
  std::vector<ProjectVersion> _prepare_versions_for_project_sync(const ProjectData& project, bool selection_active,
                                                                 const std::string& last_sync_timestamp,
                                                                 const VersionPolicy& policy, ProjectPosition position,
                                                                 VersionLocationClaims& claims);
  // The project's stored rows (none for an empty id).
  std::vector<nlohmann::ordered_json> _stored_rows(const std::string& project_id) const;
  void _finalize_sync(const CycleTotals& totals, bool stopped, const std::string& last_sync_timestamp);
  void _update_sync_checkpoint(const CycleTotals& totals, bool stopped, const std::string& last_sync_timestamp);
  void _log_project_timing(ProjectPosition position, double total_seconds, double download_seconds,
                           double database_seconds);
  void _notify(const nlohmann::ordered_json& progress) const;
  void _announce(const ProjectData& project, ProjectPosition position) const;
  void _plan_transfers(const std::vector<ProjectVersion>& versions);
  void _count_stored(const ProjectVersion& version);
  void _count_failed(const ProjectData& project, const std::string& version, const std::string& error,
                     std::int64_t versions = 1);

  SyncRuntime runtime_;
  ProgressCallback notify_progress_;
  TransferCallback notify_transfer_;
  ProjectTransferCallback notify_project_;
  TransferProgress transfers_;
  std::chrono::steady_clock::time_point cycle_start_;
};

}  // namespace vyn_sync
