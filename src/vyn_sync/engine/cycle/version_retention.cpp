/*
 * Trims a project's stored versions after its downloads, driven by the policy. The first function
 * is the gate: it checks the policy and the failure flag, then hands kept_versions() to the
 * second. That one reads the project's rows from the database, leaves the first `keep` alone and,
 * for each later row, deletes the file before the row.
 */
#include "vyn_sync/engine/cycle/version_retention.hpp"

#include <algorithm>

#include "vyn_sync/engine/cycle/version_file_removal.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

void _apply_delete_older_policy_if_needed(const SyncRuntime& runtime, const VersionPolicy& policy, bool had_failures,
                                          const std::string& project_id, ProjectPosition position) {
  if (!policy.is_last_n() || !policy.delete_older_versions) return;
  if (had_failures) {
    // With a failed download the stored rows may lack the newest version, and counting `keep` from
    // them could delete older files that are still needed.
    runtime.logger.warning(
        "Skipping delete-older cleanup for project %s of %s because this project had download failures.",
        position.index, position.total);
    return;
  }
  _cleanup_older_versions_for_project(runtime, project_id, policy.kept_versions(), position);
}

void _cleanup_older_versions_for_project(const SyncRuntime& runtime, const std::string& project_id, long long keep,
                                         ProjectPosition position) {
  if (trim(project_id).empty()) return;
  auto rows = runtime.project_database->get_versions_for_project(project_id);
  // A negative `keep` turns into a huge unsigned number here, so it ends in this skip rather than
  // in deletions.
  if (rows.size() <= static_cast<std::size_t>(keep)) {
    runtime.logger.info("Delete older versions skipped for project %s of %s | keep_n=%s | total_versions=%s",
                        position.index, position.total, keep, rows.size());
    return;
  }
  int removed_db = 0, removed_files = 0, file_delete_failures = 0;
  // Rows arrive newest first, so the index alone decides: with keep = 3 and 5 rows, indexes 3 and
  // 4 are removed.
  for (std::size_t i = static_cast<std::size_t>(keep); i < rows.size(); ++i) {
    std::string location = trim(row_text(rows[i], "location"));
    // A row without a location has no file to lose, so it may go at once and counts only in
    // removed_db.
    bool may_go = true;
    if (!location.empty()) {
      may_go = _delete_version_location_of(runtime, location, row_text(rows[i], "version_id"));
      ++(may_go ? removed_files : file_delete_failures);
    }
    std::string version_id = row_text(rows[i], "version_id");
    // The row is the only record used here to find the file, so it outlives a failed file
    // deletion.
    if (may_go && !trim(version_id).empty()) {
      runtime.project_database->delete_version(version_id);
      ++removed_db;
    }
  }
  runtime.logger.info(
      "Delete older versions applied for project %s of %s | keep_n=%s | removed_db=%s | removed_files=%s | "
      "file_delete_failures=%s",
      position.index, position.total, keep, removed_db, removed_files, file_delete_failures);
}

}  // namespace vyn_sync
