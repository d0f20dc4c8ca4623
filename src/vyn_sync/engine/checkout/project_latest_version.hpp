// Whether the newest version of a project in the cloud is also the newest
// one stored on this machine, for front ends that offer to lock or open it.
//
// Thread-safety: any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vyn_sync/database/project_types.hpp"
#include "vyn_sync/engine/cycle/sync_runtime.hpp"

namespace vyn_sync {

// The version with the greatest `updated_time` text; the first in listing
// order among equals. Null for an empty list.
const ProjectVersion* _newest_version(const std::vector<ProjectVersion>& versions);

// {"remote": {"version_id", "version", "file_name", "file_size",
// "updated_time", "commit_message"} or null, "local": {"version_id",
// "updated_time", "location"} of the newest stored row or null,
// "local_is_latest": both present with equal version ids}. Lists the
// project's versions from the cloud (errors pass on).
nlohmann::ordered_json _project_latest_version_state(const SyncRuntime& runtime, const std::string& project_id);

}  // namespace vyn_sync
