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
// Thread-safety: a cycle object runs once, on its caller's thread; progress
// notifications and every database write happen on that thread. Only the
// download workers of one project run beside it.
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
#include "vyn_sync/engine/sync_runtime.hpp"
#include "vyn_sync/engine/transfer_progress.hpp"
#include "vyn_sync/engine/version_locations.hpp"
#include "vyn_sync/engine/version_selection.hpp"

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
nlohmann::ordered_json sync_progress(const std::string& message, std::size_t project_index,
                                     std::size_t total_projects, const std::string& project);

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
  ProjectSyncCycle(SyncRuntime runtime, ProgressCallback notify_progress, TransferCallback notify_transfer = nullptr);

  // Runs the cycle; returns the number of versions downloaded and recorded.
  // `selected_project_ids` empty or absent: every project. A stop request
  // ends the cycle before its next project; the checkpoint then stays where
  // it was, since the projects not reached were not brought up to date.
  int run(const std::optional<std::vector<std::string>>& selected_project_ids, const VersionPolicy& policy,
          std::stop_token stop = {});

 private:
  std::vector<ProjectData> _prepare_projects_for_sync(const std::string& last_sync_timestamp,
                                                      const std::set<std::string>& selection);
  ProjectSyncResult _sync_one_project(const ProjectData& project, bool selection_active,
                                      const std::string& last_sync_timestamp, const VersionPolicy& policy,
                                      ProjectPosition position);
  std::vector<ProjectVersion> _prepare_versions_for_project_sync(const ProjectData& project, bool selection_active,
                                                                 const std::string& last_sync_timestamp,
                                                                 const VersionPolicy& policy, ProjectPosition position,
                                                                 VersionLocationClaims& claims);
  // The project's stored rows (none for an empty id).
  std::vector<nlohmann::ordered_json> _stored_rows(const std::string& project_id) const;
  void _finalize_sync(int saved_versions, bool had_failures, const std::string& newest_timestamp,
                      const std::string& last_sync_timestamp);
  void _update_sync_checkpoint(bool had_failures, const std::string& newest_timestamp,
                               const std::string& last_sync_timestamp);
  void _log_project_timing(ProjectPosition position, double total_seconds, double download_seconds,
                           double database_seconds);
  void _notify(const nlohmann::ordered_json& progress) const;
  void _plan_transfers(const std::vector<ProjectVersion>& versions);
  void _count_stored(const ProjectVersion& version);

  SyncRuntime runtime_;
  ProgressCallback notify_progress_;
  TransferCallback notify_transfer_;
  TransferProgress transfers_;
  std::chrono::steady_clock::time_point cycle_start_;
};

}  // namespace vyn_sync
