/*
 * Downloads a project's versions on a worker pool and records the results on the calling thread.
 * Storage locations are claimed for the whole queue first, then each task downloads one version
 * with retries and returns a result tagged with its queue index. The calling thread gathers
 * finished results into groups, writes each group's successes to the database at once, and only
 * then updates the summary and calls the callback.
 */
#include "vyn_sync/engine/version_downloads.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>

#include "vyn_sync/helpers/completion_pool.hpp"
#include "vyn_sync/helpers/http_transport_error.hpp"
#include "vyn_sync/helpers/text.hpp"

namespace vyn_sync {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Returns a reference into the version, so the result must not outlive it.
const std::string& id_or_number(const ProjectVersion& version) {
  return version.id.empty() ? version.version : version.id;
}

std::string display_name(const ProjectVersion& version) {
  if (!version.version.empty()) return version.version;
  if (!version.id.empty()) return version.id;
  return "unknown_version";
}

// Divides by 1024 * 1024: a file_size of 1572864 gives 1.5. It serves only the log line.
double size_in_megabytes(const ProjectVersion& version) {
  return version.file_size ? static_cast<double>(version.file_size) / 1048576.0 : 0.0;
}

// An empty stream raises no exception, so this text stands in as the attempt's error.
constexpr const char* NO_CONTENT_ERROR = "download_stream returned no content";

// Whether a failed attempt is logged: a stalled or timed-out transfer is
// expected on bad networks and only counted.
bool is_timeout(const std::exception& error) {
  auto* transport = dynamic_cast<const HttpTransportError*>(&error);
  return transport && transport->kind() == HttpTransportError::Kind::timeout;
}

constexpr std::size_t RECORD_GROUP_SIZE = 64;
constexpr auto RECORD_GROUP_WAIT = std::chrono::milliseconds(200);

// One finished download, tagged with its place in the queue.
struct QueuedDownload {
  // Results arrive in completion order, so this index is the only link back to the version they
  // belong to.
  std::size_t index = 0;  // 0-based position in the project's queue
  VersionDownloadResult result;
};

// Logs the failures, records the successes in one database write, then logs
// them, all in completion order.
void record_finished_downloads(const SyncRuntime& runtime, const ProjectData& project,
                                const std::vector<ProjectVersion>& versions, ProjectPosition position,
                                const std::vector<QueuedDownload>& finished, ProjectDownloadSummary& summary,
                                const VersionStoredCallback& on_stored) {
  const std::size_t total = versions.size();
  std::vector<VersionLocation> stored;
  for (const auto& done : finished) {
    const VersionDownloadResult& result = done.result;
    if (result.success) {
      // Pairs the location with the version as it was given, not with its stored_as copy, so the
      // row keeps the real version number even when the folder carries a suffix.
      stored.push_back({versions[done.index], result.location});
      continue;
    }
    summary.had_failures = true;
    runtime.logger.warning(
        "download failed for project %s of %s | version %s of %s | %s | attempts=%s | duration=%.2fs | reason=%s",
        position.index, position.total, done.index + 1, total, display_name(versions[done.index]), result.attempts,
        result.duration_seconds, result.error);
  }
  // A group made up only of failures causes no database write.
  if (stored.empty()) return;
  auto record_start = Clock::now();
  // Must come before the counting below: if the write throws, no version of this group is counted,
  // logged as stored or announced to the callback.
  runtime.project_database->save_versions(trim(project.id), stored);
  summary.database_seconds += seconds_since(record_start);
  for (const auto& done : finished) {
    if (!done.result.success) continue;
    const ProjectVersion& version = versions[done.index];
    ++summary.saved_versions;
    runtime.logger.info("stored project %s of %s | version %s of %s | %s | attempts=%s | duration=%.2fs",
                        position.index, position.total, done.index + 1, total, display_name(version),
                        done.result.attempts, done.result.duration_seconds);
    // The times are compared as text, so the greater string counts as later; this matches time
    // order only while the strings share one format.
    if (!version.updated_time.empty() && version.updated_time > summary.newest_timestamp)
      summary.newest_timestamp = version.updated_time;
    if (on_stored) on_stored(version);
  }
}

// Hands finished downloads to `record` in completion order, gathering those
// that finish close together: a group is recorded once it holds
// RECORD_GROUP_SIZE results, once its first result waited RECORD_GROUP_WAIT,
// or when nothing is left to wait for. Every write to the database costs a
// connection and a commit, so recording a thousand small downloads one by
// one would cost more than downloading them.
void record_as_they_finish(CompletionPool<QueuedDownload>& pool,
                            const std::function<void(const std::vector<QueuedDownload>&)>& record) {
  std::vector<QueuedDownload> group;
  Clock::time_point group_deadline;
  while (pool.outstanding() > 0) {
    // An empty group has no deadline yet; once it holds a result, the wait is bounded by the time
    // that result set.
    auto finished = pool.take_completed(group.empty() ? std::nullopt : std::optional(group_deadline));
    // Set only when a group gets its first results, so later arrivals cannot keep pushing the
    // write back.
    if (group.empty() && !finished.empty()) group_deadline = Clock::now() + RECORD_GROUP_WAIT;
    group.insert(group.end(), std::make_move_iterator(finished.begin()), std::make_move_iterator(finished.end()));
    // The size is a threshold, not a cap: with 63 results held and 3 more arriving, all 66 are
    // recorded together. The test for nothing outstanding flushes the last group before the loop
    // ends.
    bool due = group.size() >= RECORD_GROUP_SIZE || pool.outstanding() == 0 || Clock::now() >= group_deadline;
    if (!group.empty() && due) {
      record(group);
      group.clear();
    }
  }
}

}  // namespace

VersionDownloadResult _download_and_store_version(const SyncRuntime& runtime, const ProjectData& project,
                                                  const ProjectVersion& version, const ProjectVersion& stored_as) {
  auto start = Clock::now();
  const int attempts = runtime.downloads.attempts();
  std::string last_error;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (attempt > 1)
      runtime.logger.warning("retrying download for version %s | attempt %s of %s", id_or_number(version), attempt,
                             attempts);
    try {
      // Every attempt opens a new stream, since a failed one may already be partly read. The URL
      // comes from `version`, while the storage path below comes from `stored_as`.
      auto stream = runtime.api_manager->download_stream(APIRequestData(version.download_url, "", ""));
      if (!stream) {
        last_error = NO_CONTENT_ERROR;
        continue;
      }
      std::string location = runtime.storage_strategy->save_version_stream(project, stored_as, *stream);
      return {true, location, seconds_since(start), "", attempt};
    } catch (const std::exception& error) {
      // Timeouts are kept as the last error too, so they still show up as the reason if the final
      // attempt ends in one.
      last_error = error.what();
      if (!is_timeout(error))
        runtime.logger.warning("download raised an exception for version %s: %s", id_or_number(version), last_error);
    }
  }
  return {false, "", seconds_since(start), last_error, attempts};
}

VersionDownloadResult _download_and_store_version(const SyncRuntime& runtime, const ProjectData& project,
                                                  const ProjectVersion& version) {
  return _download_and_store_version(runtime, project, version, version);
}

ProjectDownloadSummary _download_versions_for_project(const SyncRuntime& runtime, const ProjectData& project,
                                                      const std::vector<ProjectVersion>& versions,
                                                      ProjectPosition position, const std::string& newest_timestamp,
                                                      VersionLocationClaims& claims,
                                                      const VersionStoredCallback& on_stored) {
  ProjectDownloadSummary summary{.newest_timestamp = newest_timestamp};
  if (versions.empty()) return summary;
  auto phase_start = Clock::now();
  const std::size_t total = versions.size();
  // The early return makes total at least 1, so there is at least one worker: a setting of 0 with
  // 5 versions gives 1, a setting of 8 with 3 versions gives 3.
  std::size_t workers = std::min<std::size_t>(std::max(runtime.downloads.download_workers, 1), total);
  // Declared before the pool: the pool's destructor waits for the tasks that use them.
  std::vector<ProjectVersion> stored_as;
  stored_as.reserve(total);
  // All claims are made here, before any task starts, because the claims object has no locking; it
  // also means the vector no longer changes while workers read it.
  for (const auto& version : versions) stored_as.push_back(claims.claim(*runtime.storage_strategy, project, version));
  CompletionPool<QueuedDownload> pool(workers, "sync-download");
  for (std::size_t j = 0; j < total; ++j) {
    runtime.logger.info("queued download for project %s of %s | version %s of %s | %s | size=%.2f MB", position.index,
                        position.total, j + 1, total, display_name(versions[j]), size_in_megabytes(versions[j]));
    // The index is captured by value because the loop goes on changing it; the captured references
    // stay valid since the pool is destroyed before what they refer to.
    pool.submit([&runtime, &project, &versions, &stored_as, j] {
      return QueuedDownload{j, _download_and_store_version(runtime, project, versions[j], stored_as[j])};
    });
  }
  record_as_they_finish(pool, [&](const std::vector<QueuedDownload>& finished) {
    record_finished_downloads(runtime, project, versions, position, finished, summary, on_stored);
  });
  // Downloads go on while a write runs, so this is the phase's remaining time, not the sum of the
  // transfers: 10 s with 2 s of writes gives 8 s.
  summary.download_seconds = std::max(0.0, seconds_since(phase_start) - summary.database_seconds);
  return summary;
}

}  // namespace vyn_sync
