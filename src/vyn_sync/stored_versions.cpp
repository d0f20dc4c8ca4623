/*
 * Brings the local version rows and files of a project in line with the remote list, and decides
 * which versions still have to be downloaded. Reconciliation drops the rows whose id the remote
 * list no longer holds, along with their files. Selection registers the stored locations with the
 * shared claims first, then keeps a candidate off the download list only when its update time
 * matches and its file is in the active storage or can be migrated there on the spot. A failed
 * migration is logged and the version is simply downloaded.
 */
#include "vyn_sync/stored_versions.hpp"

#include <filesystem>
#include <set>
#include <system_error>

#include "vyn_sync/helpers/text.hpp"
#include "vyn_sync/version_file_removal.hpp"
#include "vyn_sync/version_selection.hpp"

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {

// One leading backslash is enough, so "\temp\a.bin" counts as UNC just as "\\server\share" does.
bool is_unc_location(const std::string& location) { return !location.empty() && location.front() == '\\'; }

bool is_local_regular_file(const std::string& location) {
  std::error_code error;
  // The UNC test comes before the file system call, so such a location is never probed. With the
  // error_code overload, a path that is missing or cannot be examined gives false instead of
  // throwing.
  return !location.empty() && !is_unc_location(location) && fs::is_regular_file(location, error);
}

std::set<std::string> remote_version_ids(const std::vector<ProjectVersion>& versions) {
  std::set<std::string> ids;
  for (const auto& version : versions) {
    // Callers look ids up trimmed as well, so " 42 " and "42" are the same version. Blank ids are
    // left out.
    std::string id = trim(version.id);
    if (!id.empty()) ids.insert(id);
  }
  return ids;
}

// A stored version that may spare its download: either still in place or
// moved into the active storage now.
bool stored_file_usable(const SyncRuntime& runtime, const ProjectData& project, const ProjectVersion& version,
                        const StoredVersion& stored, VersionLocationClaims& claims) {
  if (_stored_version_available_in_active_storage(runtime, stored.location)) return true;
  return !_migrate_existing_version_to_active_storage(runtime, project, version, stored.location, claims).empty();
}

}  // namespace

// An empty remote list means that everything was deleted: each row with a non-blank id goes. Pass
// a complete list, never the result of a failed or partial fetch.
void _reconcile_deleted_backend_versions(const SyncRuntime& runtime, const std::string& project_id,
                                         const std::vector<ProjectVersion>& remote_versions, ProjectPosition position) {
  if (trim(project_id).empty()) return;
  std::set<std::string> remote_ids = remote_version_ids(remote_versions);
  auto rows = runtime.project_database->get_versions_for_project(project_id);
  int removed_db = 0, removed_files = 0, file_delete_failures = 0;
  for (const auto& row : rows) {
    std::string version_id = row_text(row, "version_id");
    // A row with a blank id cannot be matched against the remote list, so it is kept.
    if (trim(version_id).empty() || remote_ids.contains(trim(version_id))) continue;
    std::string location = trim(row_text(row, "location"));
    // The conditional picks the counter to increment. A failed file deletion is only counted and
    // the row still goes: two stale rows, one without a location and one whose deletion fails,
    // give removed_db=2, removed_files=0, file_delete_failures=1.
    if (!location.empty()) ++(_delete_version_location(runtime, location) ? removed_files : file_delete_failures);
    runtime.project_database->delete_version(version_id);
    ++removed_db;
  }
  if (removed_db == 0) return;
  runtime.logger.info(
      "Backend deleted version reconciliation applied for project %s of %s | project_id=%s | remote_versions=%s | "
      "local_versions=%s | removed_db=%s | removed_files=%s | file_delete_failures=%s",
      position.index, position.total, project_id, remote_ids.size(), rows.size(), removed_db, removed_files,
      file_delete_failures);
}

// Without a storage strategy, the active storage is the local file system.
bool _stored_version_available_in_active_storage(const SyncRuntime& runtime, const std::string& location) {
  if (location.empty()) return false;
  if (runtime.storage_strategy)
    return runtime.storage_strategy->owns_location(location) && runtime.storage_strategy->location_exists(location);
  return is_local_regular_file(location);
}

// Returns the new location, or "" when there is nothing to migrate or the attempt threw. The row
// is saved only after the storage has returned a location, so a failed copy leaves the row as it
// was.
std::string _migrate_existing_version_to_active_storage(const SyncRuntime& runtime, const ProjectData& project,
                                                        const ProjectVersion& version, const std::string& location,
                                                        VersionLocationClaims& claims) {
  if (!is_local_regular_file(location) || !runtime.storage_strategy) return "";
  try {
    // The claimed version is used only for storing the file; the database row is written from the
    // original `version`.
    ProjectVersion stored_as = claims.claim(*runtime.storage_strategy, project, version);
    std::string new_location = runtime.storage_strategy->save_version_from_local_path(project, stored_as, location);
    runtime.project_database->save_version(trim(project.id), version, new_location);
    runtime.logger.info(
        "Migrated existing version artifact to active storage | project=%s | version=%s | from=%s | to=%s",
        project.id, version.id, location, new_location);
    return new_location;
  } catch (const std::exception& error) {
    runtime.logger.warning(
        "Failed to migrate existing version artifact to active storage | project=%s | version=%s | from=%s | "
        "error=%s",
        project.id, version.id, location, error.what());
    return "";
  }
}

std::vector<ProjectVersion> _select_versions_to_download(const SyncRuntime& runtime, const ProjectData& project,
                                                         const std::string& project_id,
                                                         const std::vector<ProjectVersion>& versions,
                                                         const std::string& version_policy, ProjectPosition position,
                                                         VersionLocationClaims& claims) {
  if (trim(project_id).empty()) return versions;
  auto stored = stored_version_metadata(runtime.project_database->get_versions_for_project(project_id));
  // Must finish before the loop below, where migrations claim further locations and have to take
  // the ones already held into account.
  for (const auto& [version_id, entry] : stored) claims.hold_stored(entry.location, version_id);
  std::vector<ProjectVersion> needed;
  for (const auto& version : versions) {
    auto match = stored.find(trim(version.id));
    // The times are compared as text, so another spelling of the same moment leads to a new
    // download.
    bool same_version = match != stored.end() && match->second.updated_time == trim(version.updated_time);
    // The order matters: `match` may be the end iterator unless `same_version` is true. The
    // usability test can also migrate the file and rewrite its row, so it runs only for versions
    // that are otherwise current.
    if (!same_version || !stored_file_usable(runtime, project, version, match->second, claims))
      needed.push_back(version);
  }
  runtime.logger.info(
      "Version dedupe for project %s of %s | policy=%s | candidates=%s | to_download=%s | skipped_existing=%s",
      position.index, position.total, version_policy, versions.size(), needed.size(),
      versions.size() - needed.size());
  return needed;
}

}  // namespace vyn_sync
