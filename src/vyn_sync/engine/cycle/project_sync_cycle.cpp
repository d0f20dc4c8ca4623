/*
 * Drives one sync cycle from the project listing to the checkpoint. `run` lists and filters the
 * projects, and `_sync_projects` takes each through `_start_project`, which queues its downloads,
 * and later `_finish_project`, which collects their results. The two stages overlap by one
 * project, and finishing must follow the order of queueing because `CycleDownloads` hands back its
 * oldest project. Each finished project is folded into `CycleTotals`, from which `_finalize_sync`
 * decides whether the checkpoint moves. The counters in `transfers_` are shared by the planning,
 * storing and failing steps and are passed to the listener after each change made there.
 */
#include "vyn_sync/engine/cycle/project_sync_cycle.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vyn_sync/config/settings.hpp"
#include "vyn_sync/engine/cycle/stored_versions.hpp"
#include "vyn_sync/engine/cycle/version_retention.hpp"
#include "vyn_sync/util/elapsed_time.hpp"
#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/time_text.hpp"

namespace vyn_sync {

namespace {

using Clock = std::chrono::steady_clock;

// Unlike `_project_display_name`, this does not trim: a name of blanks only is logged as it
// stands, not replaced by the id.
std::string log_name(const ProjectData& project) {
  if (!project.name.empty()) return project.name;
  if (!project.id.empty()) return project.id;
  return "Unknown Project";
}

// A total of zero gives 0.0 instead of a division by zero; 1.5 of 6.0 gives 25.0.
double percent_of(double part, double total) { return total > 0.0 ? part / total * 100.0 : 0.0; }

// Incremental discovery's lower bound: the checkpoint when that is switched
// on and no selection is active, else "" (everything).
std::string discovery_since(bool selection_active, const std::string& last_sync_timestamp) {
  // While `USE_INCREMENTAL_DISCOVERY` is false this is the empty string for every caller, which
  // also sends `_prepare_versions_for_project_sync` down its reconciling branch.
  return USE_INCREMENTAL_DISCOVERY && !selection_active ? last_sync_timestamp : std::string();
}

// Keeps the first item of each id (trimmed; items without an id all stay)
// and calls `dropped(id)` for each later one.
template <typename Item, typename OnDropped>
void keep_first_of_each_id(std::vector<Item>& items, const OnDropped& dropped) {
  std::set<std::string> seen;
  // The ids "a", " a ", "" and "" leave "a", "" and "", with `dropped("a")` called once. The order
  // of the kept items does not change.
  std::erase_if(items, [&](const Item& item) {
    std::string id = trim(item.id);
    if (id.empty() || seen.insert(id).second) return false;
    dropped(id);
    return true;
  });
}

}  // namespace

// An ordered map keeps the keys in the order they are set here, so a serialized progress map lists
// "state" first.
nlohmann::ordered_json sync_progress(const std::string& message, std::size_t project_index, std::size_t total_projects,
                                     const std::string& project) {
  nlohmann::ordered_json progress;
  progress["state"] = "syncing";
  progress["message"] = message;
  progress["project_index"] = project_index;
  progress["total_projects"] = total_projects;
  progress["project"] = project;
  return progress;
}

// Going through a set also removes repeated ids, so the size logged for the selection counts
// distinct ids.
std::set<std::string> _sanitize_selected_project_ids(const std::optional<std::vector<std::string>>& ids) {
  if (!ids) return {};
  auto cleaned = clean_list(*ids);
  return {cleaned.begin(), cleaned.end()};
}

std::string _project_display_name(const ProjectData& project) {
  std::string name = trim(project.name);
  return name.empty() ? trim(project.id) : name;
}

// Times are compared after parsing, not as text. A project updated exactly at the checkpoint
// counts as unchanged.
bool _is_project_changed_since_sync(const std::string& project_updated_time, const std::string& last_sync_timestamp) {
  auto updated = parse_utc_iso_timestamp(project_updated_time);
  if (!updated) return false;
  auto checkpoint = parse_utc_iso_timestamp(last_sync_timestamp);
  return !checkpoint || *updated > *checkpoint;
}

ProjectSyncCycle::ProjectSyncCycle(SyncRuntime runtime, ProgressCallback notify_progress,
                                   TransferCallback notify_transfer, ProjectTransferCallback notify_project)
    : runtime_(std::move(runtime)),
      notify_progress_(std::move(notify_progress)),
      notify_transfer_(std::move(notify_transfer)),
      notify_project_(std::move(notify_project)) {}

// Calling an empty `std::function` throws, so a cycle without a listener has to be caught here.
void ProjectSyncCycle::_notify(const nlohmann::ordered_json& progress) const {
  if (notify_progress_) notify_progress_(progress);
}

void ProjectSyncCycle::_announce(const ProjectData& project, ProjectPosition position) const {
  _notify(sync_progress(fmt::format("Syncing project {} of {}", position.index, position.total), position.index,
                        position.total, _project_display_name(project)));
}

// The totals grow as projects are prepared, so they cover the projects started so far, not the
// whole catalog. With 3 versions planned for one project and 5 for the next, `versions_total` goes
// from 3 to 8.
void ProjectSyncCycle::_plan_transfers(const std::vector<ProjectVersion>& versions) {
  transfers_.versions_total += static_cast<std::int64_t>(versions.size());
  for (const auto& version : versions) transfers_.bytes_expected += version.file_size;
  if (notify_transfer_) notify_transfer_(transfers_);
}

// Adds the listed `file_size`, the same figure `_plan_transfers` added to `bytes_expected`, so the
// two stay comparable whatever number of bytes actually arrived.
void ProjectSyncCycle::_count_stored(const ProjectVersion& version) {
  ++transfers_.versions_done;
  transfers_.bytes_done += version.file_size;
  if (notify_transfer_) notify_transfer_(transfers_);
}

// One call can stand for several versions: 5 downloads dropped by a stop raise `versions_failed`
// by 5 but add a single entry to `failures`. That list stops growing at
// `REPORTED_VERSION_FAILURES`, while the count goes on.
void ProjectSyncCycle::_count_failed(const ProjectData& project, const std::string& version, const std::string& error,
                                     std::int64_t versions) {
  transfers_.versions_failed += versions;
  if (transfers_.failures.size() < REPORTED_VERSION_FAILURES)
    transfers_.failures.push_back({_project_display_name(project), version, error});
  if (notify_transfer_) notify_transfer_(transfers_);
}

// A failure in one project marks the whole cycle and is not cleared by later successes. Timestamps
// are compared as text, which gives the later time only when they share one format.
void ProjectSyncCycle::CycleTotals::add(const ProjectSyncResult& result) {
  saved_versions += result.saved_versions_delta;
  had_failures = had_failures || result.had_failures;
  newest_timestamp = std::max(newest_timestamp, result.newest_timestamp);
}

int ProjectSyncCycle::run(const std::optional<std::vector<std::string>>& selected_project_ids,
                          const VersionPolicy& policy, std::stop_token stop) {
  cycle_start_ = Clock::now();
  // Must be set before the downloads object is built, since that works on a reference to
  // `runtime_` and its stop token.
  runtime_.stop = std::move(stop);
  const auto& log = runtime_.logger;
  std::string last_sync_timestamp = runtime_.project_database->get_last_sync_timestamp();
  log.info(SYNC_LOG_RULE);
  log.info("PROJECT SYNC STARTED");
  log.info("last_sync_timestamp=%s", last_sync_timestamp);
  auto selection = _sanitize_selected_project_ids(selected_project_ids);
  auto projects = _prepare_projects_for_sync(last_sync_timestamp, selection);
  // Starting from the old checkpoint means a cycle without projects ends with an equal timestamp,
  // and no checkpoint is written.
  CycleTotals totals{.newest_timestamp = last_sync_timestamp};
  log.info("total_projects=%s", projects.size());
  if (projects.empty()) _notify(sync_progress("No projects to sync", 0, 0, ""));
  if (notify_transfer_) notify_transfer_(transfers_);
  if (!projects.empty()) _forget_shared_version_locations(runtime_);
  _sync_projects(projects, !selection.empty(), last_sync_timestamp, policy, totals);
  // The stop state is read again here, so a stop that arrives while the last project is being
  // finished still holds the checkpoint back.
  _finalize_sync(totals, runtime_.stop.stop_requested(), last_sync_timestamp);
  return totals.saved_versions;
}

void ProjectSyncCycle::_sync_projects(const std::vector<ProjectData>& projects, bool selection_active,
                                      const std::string& last_sync_timestamp, const VersionPolicy& policy,
                                      CycleTotals& totals) {
  // One set of claims serves all projects, because downloads of two projects can be under way
  // together and must not be given the same location.
  auto claims = stored_location_claims(runtime_);
  // The figures' live bytes come from the downloads object, which these
  // callbacks run inside of.
  CycleDownloads downloads(
      runtime_,
      [this, &downloads](const ProjectVersion& stored) {
        // Refreshed before counting, because `_count_stored` passes `transfers_` on to the
        // listener at once.
        transfers_.bytes_received = downloads.bytes_received();
        _count_stored(stored);
      },
      [this, &downloads](const ProjectData& project, const ProjectVersion& version, const std::string& error) {
        transfers_.bytes_received = downloads.bytes_received();
        // A version without a version text is reported under its id, so the failure entry can
        // still be traced.
        _count_failed(project, version.version.empty() ? version.id : version.version, error);
      },
      notify_project_);
  // The project whose downloads are queued but not finished. For three projects the order is:
  // start 1, start 2, finish 1, start 3, finish 2, finish 3.
  std::optional<StartedProject> previous;
  // Does nothing when no project is in hand, so it can be called on each way out of the loop. The
  // reset keeps a project from being finished twice, which would make `finish_oldest` answer for a
  // different one.
  auto finish_previous = [&] {
    if (previous) totals.add(_finish_project(*previous, policy, downloads));
    previous.reset();
  };
  for (std::size_t i = 0; i < projects.size(); ++i) {
    ProjectPosition position{i + 1, projects.size()};
    // Leaving the loop here does not abandon the project in hand; the call after the loop still
    // records what it downloaded.
    if (runtime_.stop.stop_requested()) {
      runtime_.logger.warning("Sync stopped before project %s of %s", position.index, position.total);
      break;
    }
    // With nothing in hand the project being prepared is the one at work;
    // else the one before it is, until it is finished.
    if (!previous) _announce(projects[i], position);
    std::optional<StartedProject> started;
    try {
      started = _start_project(projects[i], selection_active, last_sync_timestamp, policy, position, claims, downloads);
    } catch (...) {
      finish_previous();  // what earlier projects downloaded is kept
      // The service's stop calls cloud calls off: a listing it cut short
      // ends the cycle as a stop, not as a failure.
      if (!runtime_.stop.stop_requested()) throw;
      runtime_.logger.warning("Sync stopped before project %s of %s", position.index, position.total);
      break;
    }
    // Has to be read before `finish_previous`, which empties `previous`. Only a project prepared
    // with nothing in hand was announced already; the others are announced once their predecessor
    // is finished.
    bool announced = !previous;
    finish_previous();
    if (!announced) _announce(projects[i], position);
    previous = started;
  }
  // Finishes the last project, or the one in hand when a stop broke the loop. After a break out of
  // the catch block there is nothing left to do here.
  finish_previous();
}

std::vector<ProjectData> ProjectSyncCycle::_prepare_projects_for_sync(const std::string& last_sync_timestamp,
                                                                      const std::set<std::string>& selection) {
  bool selection_active = !selection.empty();
  std::string since = discovery_since(selection_active, last_sync_timestamp);
  if (selection_active)
    runtime_.logger.info(
        "Using full project discovery because selected project filters are active (selected_project_ids=%s)",
        selection.size());
  else if (USE_INCREMENTAL_DISCOVERY)
    runtime_.logger.info("Using timestamp-filtered project discovery because USE_INCREMENTAL_DISCOVERY is enabled.");
  else
    runtime_.logger.info(
        "Using full project discovery because timestamp-filtered discovery cannot detect backend-deleted versions.");
  auto projects = runtime_.api_manager->get_all_projects(since);
  // A project listed twice would be prepared again before its first turn is
  // recorded: downloaded twice, into folders of their own, one of them never
  // recorded.
  keep_first_of_each_id(projects, [&](const std::string& id) {
    runtime_.logger.warning("Project %s is listed more than once; syncing it once", id);
  });
  if (!selection_active) return projects;
  // Filtering follows the listing, so a selected id that matches no listed project drops out
  // without a message. If none matches, `run` reports that there is nothing to sync.
  std::erase_if(projects, [&](const ProjectData& project) { return !selection.contains(project.id); });
  return projects;
}

ProjectSyncCycle::StartedProject ProjectSyncCycle::_start_project(const ProjectData& project, bool selection_active,
                                                                  const std::string& last_sync_timestamp,
                                                                  const VersionPolicy& policy, ProjectPosition position,
                                                                  VersionLocationClaims& claims,
                                                                  CycleDownloads& downloads) {
  // Keeps a pointer to the project, as the queued downloads rely on it too, so the caller's vector
  // must not change or go away until `_finish_project` has run.
  StartedProject started{&project, position, Clock::now()};
  const auto& log = runtime_.logger;
  std::string name = log_name(project);
  // The answer only picks the log line; an unchanged project goes through all the same steps.
  if (_is_project_changed_since_sync(project.updated_time, last_sync_timestamp))
    log.info("Project '%s' has changed since last sync, fetching the changes.", name);
  else
    log.info("Project '%s' not marked as changed since last sync; checking selected versions/policy.", name);
  auto save_start = Clock::now();
  // The project is saved before its versions are listed, so its record is kept even if the listing
  // then fails. The time taken is added to the recording time in `_finish_project`.
  runtime_.project_database->save_project(project);
  started.database_seconds = seconds_since(save_start);

  auto versions =
      _prepare_versions_for_project_sync(project, selection_active, last_sync_timestamp, policy, position, claims);
  const auto& settings = runtime_.downloads;
  log.info(SYNC_LOG_RULE);
  // The worker figure is capped by the number of versions but is at least 1: with 8 workers, 3
  // versions log 3 and no versions log 1. It is for the log only, as the pool is shared by the
  // whole cycle.
  log.info(
      "project %s of %s | %s | versions=%s | download_workers=%s | download_idle_timeout=%ss | download_timeout=%s | "
      "download_retries=%s",
      position.index, position.total, name, versions.size(),
      std::min<std::size_t>(settings.download_workers, std::max<std::size_t>(1, versions.size())),
      settings.download_idle_timeout_seconds, settings.download_timeout_seconds, settings.download_retry_count);
  // Must come before `queue`, which takes `versions` by move and leaves nothing dependable to
  // count.
  _plan_transfers(versions);
  // The project's update time is the starting value for its newest timestamp, so a project with
  // nothing to download can still move the checkpoint forward.
  downloads.queue(project, std::move(versions), position, project.updated_time, claims);
  return started;
}

ProjectSyncResult ProjectSyncCycle::_finish_project(const StartedProject& started, const VersionPolicy& policy,
                                                    CycleDownloads& downloads) {
  // Returns the summary of `started` only because projects are finished in the order they were
  // queued.
  auto summary = downloads.finish_oldest();
  // Downloads dropped by a stop are reported here as one entry with no version name.
  if (summary.not_started > 0)
    _count_failed(*started.project, "",
                  fmt::format("{} download(s) not started because the sync was stopped", summary.not_started),
                  summary.not_started);
  // Runs after `finish_oldest`, so the versions just downloaded are already in the database when
  // retention looks at the project.
  _apply_delete_older_policy_if_needed(runtime_, policy, summary.had_failures, trim(started.project->id),
                                       started.position);
  // Up to its own last file, not to when the cycle came back for it after
  // preparing the next project; recording after that file counts too.
  double until_last_file = std::chrono::duration<double>(summary.last_file_at - started.start).count();
  // If the last file ended 12.0 s after the start and 0.5 s of recording followed, the total is
  // 12.5 s, even when the cycle only came back to this project at 20 s.
  _log_project_timing(started.position, std::max(0.0, until_last_file) + summary.database_seconds_after_last_file,
                      summary.download_seconds, started.database_seconds + summary.database_seconds);
  return {summary.saved_versions, summary.had_failures, summary.newest_timestamp};
}

std::vector<ProjectVersion> ProjectSyncCycle::_prepare_versions_for_project_sync(
    const ProjectData& project, bool selection_active, const std::string& last_sync_timestamp,
    const VersionPolicy& policy, ProjectPosition position, VersionLocationClaims& claims) {
  // The trimmed id serves the database side; the cloud listing is asked with the id exactly as it
  // was listed.
  std::string project_id = trim(project.id);
  std::string since = discovery_since(selection_active, last_sync_timestamp);
  auto fetched = runtime_.api_manager->get_all_versions(project.id, since);
  keep_first_of_each_id(fetched, [&](const std::string& id) {
    runtime_.logger.warning("Version %s of project %s of %s is listed more than once; downloading it once", id,
                            position.index, position.total);
  });
  // Only a full listing can show that a version was deleted in the cloud. In a listing limited by
  // `since`, older versions are absent anyway and would look deleted, so the stored rows are then
  // read without reconciling.
  auto stored_rows = since.empty() ? _reconcile_deleted_backend_versions(runtime_, project_id, fetched, position)
                                   : _stored_rows(project_id);
  auto chosen = _select_versions_for_policy(fetched, policy, runtime_.logger);
  auto needed = _select_versions_to_download(runtime_, project, project_id, chosen, stored_rows, policy.version_policy,
                                             position, claims);
  // The subtraction is unsigned, so it relies on `needed` being no larger than `chosen`. With 10
  // chosen and 3 needed, 7 count as skipped.
  transfers_.versions_skipped += static_cast<std::int64_t>(chosen.size() - needed.size());
  // The "after" figure counts what is left to download, not what the policy chose: 20 fetched, 10
  // chosen and 7 of those skipped are logged as before=20 and after=3.
  if (policy.version_policy != VERSION_POLICY_ALL)
    runtime_.logger.info(
        "Version policy applied for project %s of %s | policy=%s | before=%s | after=%s | updated_after_time_utc=%s",
        position.index, position.total, policy.version_policy, fetched.size(), needed.size(),
        policy.updated_after_time_utc);
  return needed;
}

std::vector<nlohmann::ordered_json> ProjectSyncCycle::_stored_rows(const std::string& project_id) const {
  if (project_id.empty()) return {};
  return runtime_.project_database->get_versions_for_project(project_id);
}

void ProjectSyncCycle::_finalize_sync(const CycleTotals& totals, bool stopped, const std::string& last_sync_timestamp) {
  // Comes first, so that a database error here leaves the cycle without its "FINISHED" lines.
  _update_sync_checkpoint(totals, stopped, last_sync_timestamp);
  const auto& log = runtime_.logger;
  log.info(SYNC_LOG_RULE);
  log.info("PROJECT SYNC FINISHED");
  log.info("saved_versions=%s", totals.saved_versions);
  log.info("had_failures=%s", totals.had_failures);
  // This is the newest time seen, logged also when a stop or a failure left the stored checkpoint
  // where it was.
  log.info("new_last_sync_timestamp=%s", totals.newest_timestamp);
  log.info(SYNC_LOG_RULE);
}

void ProjectSyncCycle::_update_sync_checkpoint(const CycleTotals& totals, bool stopped,
                                               const std::string& last_sync_timestamp) {
  // Checked before the failures, because downloads dropped by a stop count as failures too and the
  // log would otherwise give the wrong reason.
  if (stopped) {
    runtime_.logger.warning("Not updating last_sync_timestamp because the sync was stopped before it finished");
    return;
  }
  // With timestamp-filtered discovery, a checkpoint moved past a failed version could keep that
  // version out of the next listing, so it would not be tried again.
  if (totals.had_failures) {
    runtime_.logger.warning("Not updating last_sync_timestamp because one or more downloads failed");
    return;
  }
  if (!totals.newest_timestamp.empty() && totals.newest_timestamp != last_sync_timestamp)
    runtime_.project_database->set_last_sync_timestamp(totals.newest_timestamp);
}

void ProjectSyncCycle::_log_project_timing(ProjectPosition position, double total_seconds, double download_seconds,
                                           double database_seconds) {
  // What neither timer covers. A total of 10 s with 6 s download and 1 s database leaves 3 s, or
  // 30%. The timers are separate, so their sum can exceed the total; the rest is then 0 and the
  // percentages add up to more than 100.
  double other_seconds = std::max(0.0, total_seconds - download_seconds - database_seconds);
  const auto& log = runtime_.logger;
  log.info("project %s of %s timing | total=%.2fs | download=%.2fs (%.1f%%) | db=%.2fs (%.1f%%) | other=%.2fs (%.1f%%)",
           position.index, position.total, total_seconds, download_seconds, percent_of(download_seconds, total_seconds),
           database_seconds, percent_of(database_seconds, total_seconds), other_seconds,
           percent_of(other_seconds, total_seconds));
  // Measured from the start of `run`. Neighbouring projects overlap, so their own totals can add
  // up to more than this figure.
  log.info("elapsed sync time after project %s of %s | %.2fs", position.index, position.total,
           seconds_since(cycle_start_));
  log.info(SYNC_LOG_RULE);
}

}  // namespace vyn_sync
