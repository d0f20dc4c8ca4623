// The delete-older retention of the "last_n" policy: after a project's
// downloads, keep only its newest stored versions and delete the files and
// rows of the rest. It works on the stored rows, not on the cloud list, so
// it keeps the newest versions stored for the project whichever cycle
// stored them.
//
// Thread-safety: runs on the cycle's thread (it writes the database).
#pragma once

#include <string>

#include "vyn_sync/engine/cycle/sync_runtime.hpp"
#include "vyn_sync/engine/cycle/version_selection.hpp"

namespace vyn_sync {

// Cleans up with kept_versions() as the number to keep when the policy is
// "last_n" with delete-older on; a project that had a failed download is
// skipped with a warning, so nothing is deleted on the strength of an
// incomplete download.
void _apply_delete_older_policy_if_needed(const SyncRuntime& runtime, const VersionPolicy& policy, bool had_failures,
                                          const std::string& project_id, ProjectPosition position);

// Deletes the stored versions after the `keep` newest (by `updated_time`
// text). A row goes when its file was deleted or it had none; a row whose
// file could not be deleted stays, so the next cycle tries again.
void _cleanup_older_versions_for_project(const SyncRuntime& runtime, const std::string& project_id, long long keep,
                                         ProjectPosition position);

}  // namespace vyn_sync
