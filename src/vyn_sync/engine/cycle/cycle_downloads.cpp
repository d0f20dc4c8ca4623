/*
 * Downloads the versions of several projects on one worker pool and records the results in the
 * database in groups. queue() sets up a project and submits one task per version; finish_oldest()
 * takes results of whichever project comes next, records them when a group is due, and returns the
 * summary of the project at the front. Workers touch a project's atomic counters and read what was
 * set before their task was submitted; summaries and groups belong to the thread calling these two
 * methods. Call finish_oldest() once per queued project, and results come back in queue order.
 */
#include "vyn_sync/engine/cycle/cycle_downloads.hpp"

#include <algorithm>
#include <iterator>

#include "vyn_sync/util/elapsed_time.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

using Clock = std::chrono::steady_clock;

std::string display_name(const ProjectVersion& version) {
  if (!version.version.empty()) return version.version;
  if (!version.id.empty()) return version.id;
  return "unknown_version";
}

double size_in_megabytes(const ProjectVersion& version) {
  return version.file_size ? static_cast<double>(version.file_size) / 1048576.0 : 0.0;
}

// Every write to the database costs a connection and a commit, so recording
// a thousand small downloads one by one would cost more than downloading
// them: a group is recorded once it holds RECORD_GROUP_SIZE results, once
// its first result waited RECORD_GROUP_WAIT, or when its project finishes.
constexpr std::size_t RECORD_GROUP_SIZE = 64;
constexpr auto RECORD_GROUP_WAIT = std::chrono::milliseconds(200);

}  // namespace

// Counts a project's bytes as its workers receive them: two relaxed
// additions and a clock read per chunk, no lock.
class CycleDownloads::ProjectBytes : public ReceivedBytes {
 public:
  ProjectBytes(CycleDownloads& owner, Project& project) : owner_(owner), project_(project) {}
  // `bytes` may be negative: CountedDownload hands back what a failed attempt had counted.
  void add(std::int64_t bytes) override;

 private:
  CycleDownloads& owner_;
  Project& project_;
};

// Must keep its address: tasks, results and `received` point to it, so the queue holds it by
// unique_ptr.
struct CycleDownloads::Project {
  // `received` gets a reference to an object still under construction, which works because it only
  // stores it.
  explicit Project(CycleDownloads& owner) : received(owner, *this) {}

  ProjectBytes received;
  // Written by workers (bytes) and the cycle's thread (versions), read by
  // either for a report.
  std::atomic<std::int64_t> bytes{0};
  std::atomic<std::int64_t> versions_done{0};
  std::atomic<std::int64_t> versions_failed{0};
  // Zero makes the first chunk due for a report at once.
  std::atomic<Clock::rep> next_report{0};  // steady clock ticks
  std::int64_t bytes_total = 0;
  std::string shown_id;    // trimmed
  std::string shown_name;  // trimmed, else the id
  // Borrowed from the caller of queue() and used by the tasks, so it must outlive them and the
  // matching finish_oldest().
  const ProjectData* project = nullptr;
  std::vector<ProjectVersion> versions;
  // Runs parallel to `versions`: the same index means the same version in both.
  std::vector<ProjectVersion> stored_as;  // as the storage is to see them
  ProjectPosition position;
  Clock::time_point queued_at;
  // Counts results on being taken, so some may still wait in the group to be recorded.
  std::size_t handled = 0;  // results taken from the pool
  ProjectDownloadSummary summary;
};

struct CycleDownloads::Finished {
  Project* project = nullptr;
  std::size_t index = 0;  // 0-based position in the project's queue
  VersionDownloadResult result;
  // Taken on the worker as the download ends, not when the result is collected, so waiting in the
  // pool does not lengthen the download time.
  Clock::time_point done_at;
};

void CycleDownloads::ProjectBytes::add(std::int64_t bytes) {
  // Added before the report, so the figures include this chunk. Relaxed order is enough, as no
  // other data is published through these counters.
  project_.bytes.fetch_add(bytes, std::memory_order_relaxed);
  owner_.bytes_received_.fetch_add(bytes, std::memory_order_relaxed);
  owner_._report_if_due(project_);
}

// Each counter is read on its own, so a report made while workers run can mix slightly different
// moments.
ProjectTransfer CycleDownloads::_figures(const Project& queued, bool finished) const {
  return {.project_id = queued.shown_id,
          .project_name = queued.shown_name,
          .index = queued.position.index,
          .total = queued.position.total,
          .versions_done = queued.versions_done.load(std::memory_order_relaxed),
          .versions_total = static_cast<std::int64_t>(queued.versions.size()),
          .versions_failed = queued.versions_failed.load(std::memory_order_relaxed),
          .bytes_done = queued.bytes.load(std::memory_order_relaxed),
          .bytes_total = queued.bytes_total,
          .cycle_bytes_received = bytes_received(),
          .finished = finished};
}

void CycleDownloads::_report_if_due(Project& queued) {
  if (!on_project_) return;
  Clock::rep now = Clock::now().time_since_epoch().count();
  Clock::rep due = queued.next_report.load(std::memory_order_relaxed);
  Clock::rep next = now + std::chrono::duration_cast<Clock::duration>(LIVE_REPORT_INTERVAL).count();
  // One thread wins each interval; the others go on downloading.
  if (now < due || !queued.next_report.compare_exchange_strong(due, next, std::memory_order_relaxed)) return;
  on_project_(_figures(queued, false));
}

// Records results of one project with a single database write. Failures are reported before that
// write, successes after it, so a version is never announced as stored if saving throws.
void CycleDownloads::record_project(Project& queued, const std::vector<const Finished*>& finished) {
  const SyncRuntime& runtime = runtime_;
  const std::size_t total = queued.versions.size();
  const ProjectPosition position = queued.position;
  ProjectDownloadSummary& summary = queued.summary;
  std::vector<VersionLocation> stored;
  // Every result taken so far ended before this call, so recording from here
  // follows the project's last file until a later file comes in.
  for (const Finished* done : finished) {
    if (done->done_at <= summary.last_file_at) continue;
    summary.last_file_at = done->done_at;
    // A newer file restarts this sum, because database time spent before it overlapped with
    // downloading.
    summary.database_seconds_after_last_file = 0.0;
  }
  for (const Finished* done : finished) {
    const VersionDownloadResult& result = done->result;
    if (result.success) {
      stored.push_back({queued.versions[done->index], result.location});
      continue;
    }
    summary.had_failures = true;
    queued.versions_failed.fetch_add(1, std::memory_order_relaxed);
    runtime.logger.warning(
        "download failed for project %s of %s | version %s of %s | %s | attempts=%s | duration=%.2fs | reason=%s",
        position.index, position.total, done->index + 1, total, display_name(queued.versions[done->index]),
        result.attempts, result.duration_seconds, result.error);
    if (on_failed_) on_failed_(*queued.project, queued.versions[done->index], result.error);
  }
  // Only failures came in, so no database call is made, but the changed figures may still be due.
  if (stored.empty()) {
    _report_if_due(queued);
    return;
  }
  auto record_start = Clock::now();
  runtime.project_database->save_versions(trim(queued.project->id), stored);
  double recording = seconds_since(record_start);
  summary.database_seconds += recording;
  summary.database_seconds_after_last_file += recording;
  for (const Finished* done : finished) {
    if (!done->result.success) continue;
    const ProjectVersion& version = queued.versions[done->index];
    ++summary.saved_versions;
    queued.versions_done.fetch_add(1, std::memory_order_relaxed);
    runtime.logger.info("stored project %s of %s | version %s of %s | %s | attempts=%s | duration=%.2fs",
                        position.index, position.total, done->index + 1, total, display_name(version),
                        done->result.attempts, done->result.duration_seconds);
    // Compared as text, which follows time only if the timestamps share one sortable format.
    // Failed versions do not reach this point and so do not move the mark.
    if (!version.updated_time.empty() && version.updated_time > summary.newest_timestamp)
      summary.newest_timestamp = version.updated_time;
    if (on_stored_) on_stored_(version);
  }
  _report_if_due(queued);
}

CycleDownloads::CycleDownloads(const SyncRuntime& runtime, VersionStoredCallback on_stored,
                               VersionFailedCallback on_failed, ProjectTransferCallback on_project)
    : runtime_(runtime),
      on_stored_(std::move(on_stored)),
      on_failed_(std::move(on_failed)),
      on_project_(std::move(on_project)),
      pool_(std::make_unique<CompletionPool<Finished>>(std::max(runtime.downloads.download_workers, 1), "sync-download",
                                                       runtime.stop)) {}

// Defined here because destroying the members needs Project and Finished to be complete types.
CycleDownloads::~CycleDownloads() = default;

void CycleDownloads::queue(const ProjectData& project, std::vector<ProjectVersion> versions, ProjectPosition position,
                           const std::string& newest_timestamp, VersionLocationClaims& claims) {
  auto queued = std::make_unique<Project>(*this);
  queued->project = &project;
  queued->versions = std::move(versions);
  queued->position = position;
  queued->queued_at = Clock::now();
  queued->summary.newest_timestamp = newest_timestamp;
  queued->summary.last_file_at = queued->queued_at;
  // This and the other plain fields are filled before the first submit, since workers read them
  // without a lock.
  for (const auto& version : queued->versions) queued->bytes_total += version.file_size;
  queued->shown_id = trim(project.id);
  queued->shown_name = trim(project.name).empty() ? queued->shown_id : trim(project.name);
  const std::size_t total = queued->versions.size();
  queued->stored_as.reserve(total);
  for (const auto& version : queued->versions)
    queued->stored_as.push_back(claims.claim(*runtime_.storage_strategy, project, version));
  Project* target = queued.get();
  projects_.push_back(std::move(queued));
  for (std::size_t j = 0; j < total; ++j) {
    const ProjectVersion& version = target->versions[j];
    runtime_.logger.info("queued download for project %s of %s | version %s of %s | %s | size=%.2f MB", position.index,
                         position.total, j + 1, total, display_name(version), size_in_megabytes(version));
    // The task captures a pointer and an index, so `versions` and `stored_as` must not change size
    // once submitting has begun.
    pool_->submit([this, target, j] {
      auto result = _download_and_store_version(runtime_, *target->project, target->versions[j], target->stored_as[j],
                                                &target->received);
      return Finished{target, j, std::move(result), Clock::now()};
    });
  }
}

// Writes once per project present: results A2, B1, A3 lead to one save of two versions for A and
// one save for B.
void CycleDownloads::record(std::vector<Finished>& group) {
  // Grouped by project, in the order the projects were queued.
  for (const auto& queued : projects_) {
    std::vector<const Finished*> of_project;
    for (const auto& done : group)
      if (done.project == queued.get()) of_project.push_back(&done);
    if (!of_project.empty()) record_project(*queued, of_project);
  }
  group.clear();
}

void CycleDownloads::record_due(std::vector<Finished>& group, bool flush) {
  // The deadline means something only while the group holds results; the empty check below keeps
  // an old one from causing a write.
  bool due = flush || group.size() >= RECORD_GROUP_SIZE || Clock::now() >= group_deadline_;
  if (!group.empty() && due) record(group);
}

// Needs at least one queued project. Results of later projects are collected along the way, so a
// later call may find its project already handled and skip the loop.
ProjectDownloadSummary CycleDownloads::finish_oldest() {
  Project& oldest = *projects_.front();
  const std::size_t total = oldest.versions.size();
  // After a stop, tasks may be dropped without a result; checking for outstanding work keeps this
  // from waiting for them forever.
  while (oldest.handled < total && pool_->outstanding() > 0) {
    // The first result of a group is taken at once (its deadline starts
    // then); the rest when the group is full, the project done or the
    // deadline passed.
    std::size_t wanted = group_.empty() ? 1 : std::min(RECORD_GROUP_SIZE - group_.size(), total - oldest.handled);
    // With 60 results in the group and 10 missing from this project, 4 are wanted, which fills the
    // group to 64. If the deadline passes first, record_due writes what is there.
    auto finished = pool_->take_completed(group_.empty() ? std::nullopt : std::optional(group_deadline_), wanted);
    // Must come before the results are added, as an empty group is how the first one is
    // recognised.
    if (group_.empty() && !finished.empty()) group_deadline_ = Clock::now() + RECORD_GROUP_WAIT;
    for (auto& done : finished) {
      // Credited to the result's own project, which need not be the oldest.
      ++done.project->handled;
      group_.push_back(std::move(done));
    }
    record_due(group_, oldest.handled == total);
  }
  // Writes what is left after a stop, or results for this project that an earlier call collected;
  // an empty group is left alone.
  record_due(group_, true);
  ProjectDownloadSummary summary = std::move(oldest.summary);
  if (oldest.handled < total) {  // dropped by a stop before they started
    summary.had_failures = true;
    summary.not_started = static_cast<int>(total - oldest.handled);
    runtime_.logger.warning("downloads not started for project %s of %s because the sync was stopped | versions=%s",
                            oldest.position.index, oldest.position.total, total - oldest.handled);
  }
  if (total > 0) {
    // The cycle's thread records while files move; that time is the database's.
    auto downloading = std::chrono::duration<double>(summary.last_file_at - oldest.queued_at).count();
    // If the last file ended 20 s after queuing and the database took 5 s, 1 s of it after that
    // file, then 4 s overlapped and 16 s count as downloading.
    double recorded_meanwhile = summary.database_seconds - summary.database_seconds_after_last_file;
    summary.download_seconds = std::max(0.0, downloading - recorded_meanwhile);
  }
  if (on_project_) {
    // Counts unstarted versions as failed in the final figures, so that done and failed add up to
    // the total. The failure callback is not called for them.
    oldest.versions_failed.fetch_add(summary.not_started, std::memory_order_relaxed);
    on_project_(_figures(oldest, true));
  }
  // Destroys the project behind `oldest`, so it has to follow the last use of that reference.
  projects_.pop_front();
  return summary;
}

ProjectDownloadSummary _download_versions_for_project(const SyncRuntime& runtime, const ProjectData& project,
                                                      const std::vector<ProjectVersion>& versions,
                                                      ProjectPosition position, const std::string& newest_timestamp,
                                                      VersionLocationClaims& claims,
                                                      const VersionStoredCallback& on_stored) {
  // Returns before a pool is created, passing the given timestamp through unchanged.
  if (versions.empty()) return {.newest_timestamp = newest_timestamp};
  CycleDownloads downloads(runtime, on_stored);
  // `versions` is copied into the queue, while `project` is only referenced, which holds because
  // this function waits for the result.
  downloads.queue(project, versions, position, newest_timestamp, claims);
  return downloads.finish_oldest();
}

}  // namespace vyn_sync
