#include "vyn_sync/engine/version_downloads.hpp"

namespace vyn_sync {

ProjectDownloadSummary _download_versions_for_project(const SyncRuntime& runtime, const ProjectData& project,
                                                      const std::vector<ProjectVersion>& versions,
                                                      ProjectPosition position, const std::string& newest_timestamp,
                                                      VersionLocationClaims& claims,
                                                      const VersionStoredCallback& on_stored) {
  if (versions.empty()) return {.newest_timestamp = newest_timestamp};
  CycleDownloads downloads(runtime, on_stored);
  downloads.queue(project, versions, position, newest_timestamp, claims);
  return downloads.finish_oldest();
}

}  // namespace vyn_sync
