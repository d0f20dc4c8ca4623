/*
 * Provides local files for checkouts, by two routes. For a version, `_ensure_version_local` finds
 * or downloads the stored file, and `_ensure_checkout_source_local` gives a path to unpack from,
 * with a download cache when the storage is not local. For opening a stored file,
 * `_local_open_path` copies it from a share into a second cache. Both caches are written through
 * `write_whole_file`, so a cache path holds a finished file or none.
 */
#include "vyn_sync/engine/checkout/checkout_sources.hpp"

#include <functional>
#include <stdexcept>
#include <system_error>

#include "vyn_sync/config/settings.hpp"
#include "vyn_sync/crypto/digest.hpp"
#include "vyn_sync/engine/cycle/cycle_downloads.hpp"
#include "vyn_sync/platform/file_names.hpp"
#include "vyn_sync/storage/storage_strategy.hpp"
#include "vyn_sync/util/chunk_source.hpp"
#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/uuid.hpp"

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {

// Returns a reference to one of its arguments, so both must outlive the use of the result.
const std::string& first_non_empty(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

// A stored file cut short or grown since it was recorded is not the version:
// the checkout downloads it again rather than unpack it.
bool still_stored(const SyncRuntime& runtime, const std::string& location, std::int64_t size) {
  if (location.empty()) return false;
  std::error_code error;
  // The overload with an error code keeps an unreachable path from throwing. A size that can be
  // read decides at once; only a failed read goes on to the storage.
  if (auto found = fs::file_size(location, error); !error)
    return stored_file_state(found, size) == StoredFileState::whole;
  // Locations on a share do not exist for this file system; ask the storage.
  return runtime.storage_strategy &&
         runtime.storage_strategy->stored_file_states({{location, size}}).front() == StoredFileState::whole;
}

std::string stored_location_of(const SyncRuntime& runtime, const std::string& project_id,
                               const std::string& version_id) {
  // The first row with the id decides, even if its location is blank. Only the row's id is
  // trimmed, so callers pass `version_id` trimmed.
  for (const auto& row : runtime.project_database->get_versions_for_project(project_id))
    if (trim(json_field_text(row, "version_id")) == version_id) return trim(json_field_text(row, "location"));
  return "";
}

// Locations on network storage are matched without regard to case, so two spellings of one path
// count as the same file. Lookups and cache keys must use the same answer.
bool folds_case(const SyncRuntime& runtime) {
  return runtime.storage_config.storage_type == static_cast<int>(StorageType::NETWORK);
}

// Whether the row of another version records `location` as well: then
// nobody can tell whose bytes the file holds.
bool recorded_for_others(const SyncRuntime& runtime, const std::string& location, const std::string& version_id) {
  for (const auto& row : runtime.project_database->versions_at_location(location, folds_case(runtime)))
    if (trim(row.version_id) != version_id) return true;
  return false;
}

// The row of the project (and of `version_id`, when given) that records
// `location`, which no other version's row may record.
StoredLocationRow recorded_open_source(const SyncRuntime& runtime, const std::string& project_id,
                                       const std::string& version_id, const std::string& location) {
  // Searched by location alone, not by project, so that a row of another project shows up as well.
  // More than one row is refused before any ids are compared.
  auto rows = runtime.project_database->versions_at_location(location, folds_case(runtime));
  if (rows.size() > 1)
    throw std::runtime_error("Stored file " + location +
                             " is recorded for more than one version; sync the projects again so that each version "
                             "has a file of its own");
  // An empty `version_id` accepts whichever version of the project the single row names.
  bool recorded = rows.size() == 1 && trim(rows.front().project_id) == project_id &&
                  (version_id.empty() || trim(rows.front().version_id) == version_id);
  if (!recorded)
    throw std::runtime_error("Not a stored file of " +
                             (version_id.empty() ? "project " + project_id : "version " + version_id) + ": " +
                             location);
  return rows.front();
}

// A copy made earlier, whole as far as the recorded size tells.
bool is_whole_copy(const fs::path& cached, const StoredLocationRow& stored) {
  std::error_code error;
  if (!fs::is_regular_file(cached, error)) return false;
  auto size = fs::file_size(cached, error);
  // A recorded size of 0 or less means it is unknown, and any regular file passes. With 500
  // recorded, a copy of 320 bytes is not whole and gets written again.
  return !error && (stored.file_size <= 0 || size == static_cast<std::uintmax_t>(stored.file_size));
}

// Writes `destination` through a temporary sibling renamed into place.
void write_whole_file(const fs::path& destination, const std::function<void(const fs::path&)>& write) {
  fs::create_directories(destination.parent_path());
  // The sibling lies in the same folder, so the rename stays within one file system. The random
  // suffix keeps two writers of one destination out of each other's partial file.
  fs::path partial = destination;
  partial += ".partial-" + random_uuid4();
  try {
    write(partial);
    fs::rename(partial, destination);
  } catch (...) {
    // A failed removal is ignored so that the error which stopped the write is the one thrown on.
    std::error_code ignored;
    fs::remove(partial, ignored);
    throw;
  }
}

}  // namespace

std::string _ensure_version_local(const SyncRuntime& runtime, const ProjectData& project, const ProjectVersion& version,
                                  VersionLocationClaims& claims) {
  std::string project_id = trim(project.id);
  std::string location = stored_location_of(runtime, project_id, trim(version.id));
  // Reuse needs both: the file has the size of the version, and no other version's row claims it.
  // The size alone cannot tell two versions apart.
  if (still_stored(runtime, location, version.file_size) && !recorded_for_others(runtime, location, trim(version.id)))
    return location;
  // The claim settles under which name the version is stored before the download writes anything.
  // The row saved below still describes `version` itself, with the location that resulted.
  ProjectVersion stored_as = claims.claim(*runtime.storage_strategy, project, version);
  auto result = _download_and_store_version(runtime, project, version, stored_as);
  if (!result.success) throw std::runtime_error(result.error.empty() ? "Version download failed" : result.error);
  // Reached only after a successful download, so a failed one leaves the recorded location as it
  // was.
  runtime.project_database->save_version(project_id, version, result.location);
  return result.location;
}

fs::path _checkout_source_cache_path(const fs::path& checkouts_dir, const ProjectData& project,
                                     const ProjectVersion& version) {
  // The storage layout's rules with ids in place of names, so two projects
  // or versions of one name never share a cache file.
  ProjectData by_id = project;
  // Works on copies, so the caller's project keeps its name. Project "Pump" with id "42" gets the
  // folder made from "42"; the name steps in only when the id is empty.
  by_id.name = first_non_empty(project.id, project.name);
  ProjectVersion version_by_id = version;
  version_by_id.version = first_non_empty(version.id, version.version);
  StorageLayoutParts parts = storage_layout_parts(by_id, version_by_id);
  return checkouts_dir / "_sources" / parts.project_folder / parts.version_folder / parts.file_name;
}

std::string _ensure_checkout_source_local(const SyncRuntime& runtime, const fs::path& checkouts_dir,
                                          const ProjectData& project, const ProjectVersion& version,
                                          const std::string& stored_location) {
  if (runtime.storage_config.storage_type == static_cast<int>(StorageType::LOCAL)) return stored_location;
  fs::path cached = _checkout_source_cache_path(checkouts_dir, project, version);
  // Existence is enough here, since a file gets this name only once its download has finished.
  if (fs::is_regular_file(cached)) return platform::native_utf8(cached);
  write_whole_file(cached, [&](const fs::path& partial) {
    auto stream = runtime.api_manager->download_stream(APIRequestData(version.download_url, "", ""));
    // Throwing inside the callback makes `write_whole_file` remove the partial file and pass the
    // error on.
    if (!stream) throw std::runtime_error("download_stream returned no content");
    write_chunks_to_file(*stream, partial);
  });
  return platform::native_utf8(cached);
}

fs::path _open_source_cache_path(const fs::path& checkouts_dir, const std::string& project_id,
                                 const StoredLocationRow& stored, bool fold_case) {
  std::string location = trim(stored.location);
  // Accepts both separators. Without one, `find_last_of` gives `npos`, and adding 1 wraps to 0, so
  // the whole location is the segment.
  std::string last_segment = location.substr(location.find_last_of("\\/") + 1);
  // The update time is part of the key, so a file stored again at the same location gets a new
  // folder instead of the old copy. The line break keeps the two parts apart in the hashed text.
  std::string key = sha256_hex(location_key(location, fold_case) + "\n" + stored.updated_time).substr(0, 16);
  return checkouts_dir / "_open_sources" / sanitize_storage_part(project_id, "unknown_project") /
         sanitize_storage_part(stored.version_id, "unknown_version") / key /
         sanitize_storage_part(last_segment, "version_artifact");
}

std::string _local_open_path(const SyncRuntime& runtime, const fs::path& checkouts_dir, const std::string& project_id,
                             const std::string& version_id, const std::string& fallback_path) {
  std::string path = trim(fallback_path);
  const auto& storage = runtime.storage_strategy;
  // Searching backwards from position 0 can match only there, so this tests for a prefix of two
  // backslashes.
  bool on_share = path.rfind("\\\\", 0) == 0;
  // With local storage, a storage that cannot copy files out, or a path that is not on a share,
  // the trimmed path is returned as given, without a look at the database.
  if (path.empty() || runtime.storage_config.storage_type == static_cast<int>(StorageType::LOCAL) || !storage ||
      !storage->offers_materialize_version_location() || !on_share)
    return path;
  // Ownership and the database record are both checked before the cache is consulted, so an
  // existing copy does not bypass either check.
  if (!storage->owns_location(path)) throw std::runtime_error("SMB location does not belong to this configured share");
  StoredLocationRow stored = recorded_open_source(runtime, project_id, version_id, path);
  fs::path cached = _open_source_cache_path(checkouts_dir, project_id, stored, folds_case(runtime));
  if (is_whole_copy(cached, stored)) return platform::native_utf8(cached);
  // Runs also when a copy exists with the wrong size; the rename then puts the new file in its
  // place.
  write_whole_file(cached, [&](const fs::path& partial) { storage->materialize_version_location(path, partial); });
  return platform::native_utf8(cached);
}

}  // namespace vyn_sync
