/*
 * Compares a project's stored rows with the cloud's version list and works out what still has to
 * be downloaded. Reconciliation drops rows whose id the cloud no longer lists and returns the
 * rest, which the selection takes as its `stored_rows`. The selection matches versions to rows by
 * id and `updated_time`, asks for the state of the matched files in one batch, and tries to copy a
 * file into the active storage before settling on a download. Locations recorded for several
 * versions are forgotten in a separate step, which has to come before the rows are read for those
 * versions to count as not stored.
 */
#include "vyn_sync/engine/cycle/stored_versions.hpp"

#include <filesystem>
#include <set>
#include <system_error>

#include "vyn_sync/config/settings.hpp"
#include "vyn_sync/engine/cycle/version_file_removal.hpp"
#include "vyn_sync/engine/cycle/version_selection.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {

// One leading backslash is enough to count as UNC. The empty test comes first because front() on
// an empty string is undefined.
bool is_unc_location(const std::string& location) { return !location.empty() && location.front() == '\\'; }

bool is_local_regular_file(const std::string& location) {
  std::error_code error;
  // The UNC test stands before the file system call, so a network path is turned away without
  // being looked up. With an error code passed, a failed lookup gives false and does not throw.
  return !location.empty() && !is_unc_location(location) && fs::is_regular_file(location, error);
}

// The size of a local regular file at the location; absent for anything else.
std::optional<std::uint64_t> local_file_size(const std::string& location) {
  if (!is_local_regular_file(location)) return std::nullopt;
  std::error_code error;
  auto size = fs::file_size(location, error);
  // The file can vanish between the two calls, so a failed size query also counts as no local
  // file.
  return error ? std::nullopt : std::optional(size);
}

std::set<std::string> remote_version_ids(const std::vector<ProjectVersion>& versions) {
  std::set<std::string> ids;
  for (const auto& version : versions) {
    // Ids are compared trimmed on both sides. Blank ones are left out, so they add nothing to the
    // set or to the logged count.
    std::string id = trim(version.id);
    if (!id.empty()) ids.insert(id);
  }
  return ids;
}

// The stored entry of each version with the same id and `updated_time`, or
// null.
std::vector<const StoredVersion*> unchanged_stored_versions(const std::vector<ProjectVersion>& versions,
                                                            const std::map<std::string, StoredVersion>& stored) {
  // The result has one entry per version at the same index, null where nothing matches. The
  // pointers lead into `stored`, which must outlive them and stay unchanged.
  std::vector<const StoredVersion*> matches;
  for (const auto& version : versions) {
    auto match = stored.find(trim(version.id));
    bool same = match != stored.end() && match->second.updated_time == trim(version.updated_time);
    matches.push_back(same ? &match->second : nullptr);
  }
  return matches;
}

}  // namespace

std::vector<nlohmann::ordered_json> _reconcile_deleted_backend_versions(
    const SyncRuntime& runtime, const std::string& project_id, const std::vector<ProjectVersion>& remote_versions,
    ProjectPosition position) {
  if (trim(project_id).empty()) return {};
  std::set<std::string> remote_ids = remote_version_ids(remote_versions);
  auto rows = runtime.project_database->get_versions_for_project(project_id);
  std::vector<nlohmann::ordered_json> remaining;
  int removed_db = 0, removed_files = 0, file_delete_failures = 0;
  const std::size_t stored_count = rows.size();
  for (auto& row : rows) {
    std::string version_id = row_text(row, "version_id");
    // A row without a version id cannot be compared with the cloud's list, so it is kept.
    if (trim(version_id).empty() || remote_ids.contains(trim(version_id))) {
      remaining.push_back(std::move(row));
      continue;
    }
    std::string location = trim(row_text(row, "location"));
    // The conditional picks which counter to raise. A row without a location raises neither, so
    // removed files and failures together can be fewer than the removed rows.
    if (!location.empty())
      ++(_delete_version_location_of(runtime, location, version_id) ? removed_files : file_delete_failures);
    // The row is deleted after its file and whatever came of that; a file that could not be
    // removed shows up only in the failure count.
    runtime.project_database->delete_version(version_id);
    ++removed_db;
  }
  if (removed_db == 0) return remaining;
  runtime.logger.info(
      "Backend deleted version reconciliation applied for project %s of %s | project_id=%s | remote_versions=%s | "
      "local_versions=%s | removed_db=%s | removed_files=%s | file_delete_failures=%s",
      position.index, position.total, project_id, remote_ids.size(), stored_count, removed_db, removed_files,
      file_delete_failures);
  return remaining;
}

void _forget_shared_version_locations(const SyncRuntime& runtime) {
  const auto& registry = runtime.location_claims;
  // Without a registry there is nowhere to remember that this was done, so the database is asked
  // on every call.
  if (registry && registry->stored_rows_separated()) return;
  // Network storage compares locations without regard to case, so two spellings of one file count
  // as shared. The same flag goes to the query, the key and the update, which must agree on what
  // one location is.
  bool fold_case = runtime.storage_config.storage_type == static_cast<int>(StorageType::NETWORK);
  std::set<std::string> forgotten;
  for (const auto& location : runtime.project_database->shared_version_locations(fold_case)) {
    // Spellings with the same key are handled once, which avoids a second update and a second
    // warning.
    if (!forgotten.insert(location_key(location, fold_case)).second) continue;
    runtime.project_database->forget_version_location(location, fold_case);
    runtime.logger.warning(
        "Stored file %s was recorded for more than one version; each of them is downloaded again into a file of its "
        "own",
        location);
  }
  // Marked after the loop has finished: if a database call throws, the mark is not set and the
  // next call tries again.
  if (registry) registry->mark_stored_rows_separated();
}

std::vector<StoredFileState> _stored_versions_in_active_storage(const SyncRuntime& runtime,
                                                                const std::vector<ExpectedFile>& files) {
  // A storage's existence test answers only for its own locations, so it is
  // the ownership test too.
  if (runtime.storage_strategy) return runtime.storage_strategy->stored_file_states(files);
  std::vector<StoredFileState> states;
  // One state is added per file, in the order given; the selection relies on that to pair states
  // with versions.
  for (const auto& file : files) states.push_back(stored_file_state(local_file_size(file.location), file.size));
  return states;
}

bool _stored_version_available_in_active_storage(const SyncRuntime& runtime, const std::string& location) {
  // A list of one file gives a list of one answer, so front() has an element to return. No size is
  // passed along with the location.
  return _stored_versions_in_active_storage(runtime, {{location}}).front() == StoredFileState::whole;
}

std::string _migrate_existing_version_to_active_storage(const SyncRuntime& runtime, const ProjectData& project,
                                                        const ProjectVersion& version, const std::string& location,
                                                        VersionLocationClaims& claims) {
  // A file of another size than the version's would be copied as it is.
  auto whole = stored_file_state(local_file_size(location), version.file_size) == StoredFileState::whole;
  // The size is taken through the local file check, so an empty, UNC or missing location ends here
  // with "" and the caller downloads the version instead.
  if (!whole || !runtime.storage_strategy) return "";
  try {
    // The order matters: the location is claimed before anything is written there, and the row is
    // updated after the copy succeeded, so a failed copy leaves the row pointing at the old file.
    // The claim is inside the try as well, so a failure there also ends as a warning and "".
    ProjectVersion stored_as = claims.claim(*runtime.storage_strategy, project, version);
    std::string new_location = runtime.storage_strategy->save_version_from_local_path(project, stored_as, location);
    // The row is saved with `version` itself; `stored_as` serves only to place the file.
    runtime.project_database->save_version(trim(project.id), version, new_location);
    runtime.logger.info(
        "Migrated existing version artifact to active storage | project=%s | version=%s | from=%s | to=%s", project.id,
        version.id, location, new_location);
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
                                                         const std::vector<nlohmann::ordered_json>& stored_rows,
                                                         const std::string& version_policy, ProjectPosition position,
                                                         VersionLocationClaims& claims) {
  // Returns before `claims` is seeded, since without a project id there are no rows to match.
  if (trim(project_id).empty()) return versions;
  auto stored = stored_version_metadata(stored_rows);
  // All stored rows are entered before the loop below can claim a location for a migration, so
  // those claims are made with the other versions' files already known. This includes rows whose
  // version is not among the candidates.
  for (const auto& [version_id, entry] : stored) claims.hold_stored(entry.location, version_id);
  auto matches = unchanged_stored_versions(versions, stored);
  std::vector<ExpectedFile> files;
  // Unmatched versions are left out, so `files` and `states` can be shorter than `versions`.
  for (const auto* match : matches)
    if (match) files.push_back({match->location, match->file_size});
  auto states = _stored_versions_in_active_storage(runtime, files);
  std::vector<ProjectVersion> needed;
  std::size_t checked = 0;
  for (std::size_t i = 0; i < versions.size(); ++i) {
    const StoredVersion* match = matches[i];
    // `checked` advances for matched versions only. With A and C matched and B not, A takes
    // states[0], B is missing without using a state, and C takes states[1].
    StoredFileState state = match ? states[checked++] : StoredFileState::missing;
    if (state == StoredFileState::whole) continue;  // stored in place
    if (state == StoredFileState::wrong_size)
      runtime.logger.warning(
          "Stored version file has another size than recorded; downloading it again | project=%s | version=%s | "
          "location=%s | recorded_size=%s",
          project_id, versions[i].id, match->location, match->file_size);
    // Tried for a missing file as well as one of the wrong size, because a file in the previous
    // storage is missing from the active one yet may still be whole on the local disk. Migration
    // does its own check against the version's size.
    if (match &&
        !_migrate_existing_version_to_active_storage(runtime, project, versions[i], match->location, claims).empty())
      continue;  // copied into the active storage
    needed.push_back(versions[i]);
  }
  // Migrated versions count as skipped: 10 candidates with 3 left to download are logged as 7
  // skipped, even if 2 of those were copied just now.
  runtime.logger.info(
      "Version dedupe for project %s of %s | policy=%s | candidates=%s | to_download=%s | skipped_existing=%s",
      position.index, position.total, version_policy, versions.size(), needed.size(), versions.size() - needed.size());
  return needed;
}

}  // namespace vyn_sync
