/*
 * Deletes a stored version file, through the storage when the runtime has one and straight from
 * disk otherwise, and then climbs from the file's folder removing emptied folders. The row-aware
 * entry point first asks the database who else records the location and hands over to the plain
 * deletion only when no other version does. The file must go before the pruning starts, since a
 * folder that still holds it ends the climb at once.
 */
#include "vyn_sync/engine/cycle/version_file_removal.hpp"

#include <algorithm>
#include <system_error>

#include "vyn_sync/config/settings.hpp"
#include "vyn_sync/platform/file_names.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {

bool is_local_storage(const SyncRuntime& runtime) {
  return runtime.storage_config.storage_type == static_cast<int>(StorageType::LOCAL);
}

// Whether `ancestor`'s components are a proper prefix of `path`'s.
bool is_strictly_inside(const fs::path& path, const fs::path& ancestor) {
  // With both ends given, mismatch stops at the shorter path: /store against /store/P/1.0 uses up
  // the ancestor and leaves P, so it is inside, while /store against itself leaves nothing.
  auto [ancestor_end, path_end] = std::mismatch(ancestor.begin(), ancestor.end(), path.begin(), path.end());
  return ancestor_end == ancestor.end() && path_end != path.end();
}

bool delete_local_file(const SyncRuntime& runtime, const std::string& location) {
  try {
    fs::path path(location);
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing and is itself removed.
    if (fs::exists(fs::symlink_status(path))) fs::remove(path);
    _prune_empty_parent_dirs(runtime, path.parent_path());
    return true;
  } catch (const std::exception&) {
    runtime.logger.warning("Failed to delete old version file: %s", location);
    return false;
  }
}

}  // namespace

void _prune_empty_parent_dirs(const SyncRuntime& runtime, const fs::path& start_folder) {
  if (!is_local_storage(runtime) || runtime.storage_config.path.empty()) return;
  std::error_code error;
  fs::path base = fs::weakly_canonical(fs::absolute(runtime.storage_config.path, error), error);
  if (error) return;
  for (fs::path current = start_folder; current != base && is_strictly_inside(current, base);
       current = current.parent_path()) {
    // A folder that is missing or unreadable sets the error and ends the climb, so its parents
    // stay even if empty.
    if (!fs::is_empty(current, error) || error) return;
    if (!fs::remove(current, error) || error) return;
  }
}

bool _delete_version_location(const SyncRuntime& runtime, const std::string& location) {
  if (!runtime.storage_strategy) return delete_local_file(runtime, location);
  bool deleted = runtime.storage_strategy->delete_version_location(location);
  if (deleted && is_local_storage(runtime))
    _prune_empty_parent_dirs(runtime, platform::path_from_utf8(location).parent_path());
  return deleted;
}

bool _delete_version_location_of(const SyncRuntime& runtime, const std::string& location,
                                 const std::string& version_id) {
  bool fold_case = runtime.storage_config.storage_type == static_cast<int>(StorageType::NETWORK);
  for (const auto& row : runtime.project_database->versions_at_location(location, fold_case)) {
    // Ids are compared trimmed, so stray spaces cannot make the version's own row look like
    // another's.
    if (trim(row.version_id) == trim(version_id)) continue;
    runtime.logger.warning("Keeping stored file %s: it is recorded for version %s as well", location, row.version_id);
    return true;
  }
  return _delete_version_location(runtime, location);
}

}  // namespace vyn_sync
