// Deleting a stored version file and pruning the folders it leaves empty in
// a local storage folder (the emptied version folder, then the emptied
// project folder), never the storage folder itself nor anything outside it.
//
// Thread-safety: safe from any thread; works on the files it is given.
#pragma once

#include <filesystem>
#include <string>

#include "vyn_sync/engine/cycle/sync_runtime.hpp"

namespace vyn_sync {

// Whether the stored file is gone. With a storage: its
// `delete_version_location`, then, for a LOCAL storage, pruning from the
// file's folder. Without one: the local file is removed if it exists and its
// folders pruned; a failure is logged as "Failed to delete old version file:
// %s" and gives false.
bool _delete_version_location(const SyncRuntime& runtime, const std::string& location);

// Deletes the stored file of the row of `version_id` at `location`, unless
// the row of another version records that location too: that file may be
// the other version's, so it stays. True when the row may go (the file is
// gone, or it stays for the other row); false when deleting failed.
bool _delete_version_location_of(const SyncRuntime& runtime, const std::string& location,
                                 const std::string& version_id);

// Removes `start_folder` and its parents while they are empty, strictly
// inside the LOCAL storage folder (compared with links resolved for the
// storage folder, as written for the others). Does nothing for other
// storage types or without a storage path; errors end it silently.
void _prune_empty_parent_dirs(const SyncRuntime& runtime, const std::filesystem::path& start_folder);

}  // namespace vyn_sync
