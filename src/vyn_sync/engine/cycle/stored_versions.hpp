// A project's sync against what is already stored: forgetting stored
// versions the cloud deleted, skipping chosen versions whose file is already
// in the active storage, and moving stored files into the active storage
// after the storage changed (copied, not downloaded again).
//
// Thread-safety: runs on the cycle's thread (it writes the database); the
// claims object belongs to one project's sync.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vyn_sync/database/project_types.hpp"
#include "vyn_sync/engine/cycle/sync_runtime.hpp"
#include "vyn_sync/engine/cycle/version_locations.hpp"

namespace vyn_sync {

// Deletes the file and row of every stored version of the project whose id
// is not in the full cloud list `remote_versions` (an empty list removes
// them all). Rows go even when deleting their file failed. Returns the
// stored rows that remain (newest first), so the dedupe needs no second
// read. Nothing happens, and nothing is returned, for an empty project id.
std::vector<nlohmann::ordered_json> _reconcile_deleted_backend_versions(
    const SyncRuntime& runtime, const std::string& project_id, const std::vector<ProjectVersion>& remote_versions,
    ProjectPosition position);

// Forgets every stored location that the rows of more than one version
// record (kept by stores written before versions were kept apart): nobody
// can tell whose bytes the file holds, so each of those versions counts as
// not stored and gets a file of its own when it is next downloaded. The
// file stays until a version is written there. Logged as a warning. Done
// once per run of the runtime's claim registry (every time without one).
void _forget_shared_version_locations(const SyncRuntime& runtime);

// Whether a stored location can be used as it is: owned by the active
// storage and existing there; without a storage, an existing local regular
// file (never a UNC path). An empty location is not available.
bool _stored_version_available_in_active_storage(const SyncRuntime& runtime, const std::string& location);
// The state of many stored files at once (one answer each, in order): as
// above, and a file whose size differs from the recorded one (when known)
// is `wrong_size`. One look at each file.
std::vector<StoredFileState> _stored_versions_in_active_storage(const SyncRuntime& runtime,
                                                                const std::vector<ExpectedFile>& files);

// Copies a stored local file into the active storage and records the new
// location; returns it, or "" when nothing was moved (not a local file, a
// file of another size than the version's, or the copy or the record
// failed, which is logged as a warning). The old file stays where it was.
std::string _migrate_existing_version_to_active_storage(const SyncRuntime& runtime, const ProjectData& project,
                                                        const ProjectVersion& version, const std::string& location,
                                                        VersionLocationClaims& claims);

// The chosen versions that still need a download, in order. A version is
// skipped when one of the project's `stored_rows` has its id and the same
// `updated_time` and its file is available in the active storage with the
// recorded size (a file cut short or grown is logged and downloaded again)
// or could be migrated there. Seeds `claims` with the stored rows. An empty project
// id skips nothing.
std::vector<ProjectVersion> _select_versions_to_download(const SyncRuntime& runtime, const ProjectData& project,
                                                         const std::string& project_id,
                                                         const std::vector<ProjectVersion>& versions,
                                                         const std::vector<nlohmann::ordered_json>& stored_rows,
                                                         const std::string& version_policy, ProjectPosition position,
                                                         VersionLocationClaims& claims);

}  // namespace vyn_sync
