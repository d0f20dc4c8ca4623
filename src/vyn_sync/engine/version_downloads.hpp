// Downloading one project's chosen versions on their own, outside a cycle's
// shared pool: queued in order before any result is handled, recorded as
// they finish (see CycleDownloads).
//
// Thread-safety: runs on the caller's thread, which alone writes the
// database; the workers only download and store files.
#pragma once

#include <string>
#include <vector>

#include "vyn_sync/database/project_types.hpp"
#include "vyn_sync/engine/cycle_downloads.hpp"
#include "vyn_sync/engine/sync_runtime.hpp"
#include "vyn_sync/engine/version_download.hpp"
#include "vyn_sync/engine/version_locations.hpp"

namespace vyn_sync {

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
