// Downloading a project's chosen versions into the active storage: one
// version with its two attempts, and the parallel download of a project's
// versions by a pool of at most `download_workers` threads whose results are
// recorded in the project database on the cycle's thread as each download
// finishes.
//
// Thread-safety: `_download_and_store_version` runs on any thread (the
// workers); `_download_versions_for_project` runs on the cycle's thread,
// which alone writes the database.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vyn_sync/database/project_types.hpp"
#include "vyn_sync/engine/sync_runtime.hpp"
#include "vyn_sync/engine/version_locations.hpp"

namespace vyn_sync {

// The outcome of downloading one version.
struct VersionDownloadResult {
  bool success = false;
  std::string location;           // where the storage put the file; "" on failure
  double duration_seconds = 0.0;  // over all attempts
  std::string error;              // the last attempt's error; "" on success
  int attempts = 0;               // the attempt that succeeded, or the attempts made
};

// Streams the version's presigned download into the active storage, with
// `downloads.attempts()` attempts and no pause between them. `stored_as` is
// the version as the storage is to see it (see VersionLocationClaims); it
// differs from `version` only in its number. A failure of the download or of
// the storage fails the attempt; the result carries the last one.
VersionDownloadResult _download_and_store_version(const SyncRuntime& runtime, const ProjectData& project,
                                                  const ProjectVersion& version, const ProjectVersion& stored_as);
VersionDownloadResult _download_and_store_version(const SyncRuntime& runtime, const ProjectData& project,
                                                  const ProjectVersion& version);

// Hears of one version recorded in the database.
using VersionStoredCallback = std::function<void(const ProjectVersion&)>;

// What the download phase of one project gives.
struct ProjectDownloadSummary {
  int saved_versions = 0;
  bool had_failures = false;
  std::string newest_timestamp;  // the given one, or a later stored version's time
  double database_seconds = 0.0;  // spent recording versions
  double download_seconds = 0.0;  // the phase minus the database time
};

// Downloads the versions in parallel, records the successes as they finish
// (those that finished while the previous write ran are recorded together
// with `save_versions`) and counts failures; versions are queued in order
// before any result is handled. A database error is passed on once the
// downloads already queued have finished.
// `on_stored` hears of each recorded version, on the calling thread.
ProjectDownloadSummary _download_versions_for_project(const SyncRuntime& runtime, const ProjectData& project,
                                                      const std::vector<ProjectVersion>& versions,
                                                      ProjectPosition position, const std::string& newest_timestamp,
                                                      VersionLocationClaims& claims,
                                                      const VersionStoredCallback& on_stored = nullptr);

}  // namespace vyn_sync
