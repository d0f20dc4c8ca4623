/*
 * Reduces a project's cloud versions and its locally stored rows to one JSON entry each, then
 * compares their version ids. A side with nothing to show becomes JSON null, which forces the
 * answer to false.
 */
#include "vyn_sync/engine/checkout/project_latest_version.hpp"

#include "vyn_sync/util/json_fields.hpp"

namespace vyn_sync {

namespace {

nlohmann::ordered_json remote_payload(const ProjectVersion* version) {
  if (!version) return nullptr;
  return {{"version_id", version->id},
          {"version", version->version},
          {"file_name", version->file_name},
          {"file_size", version->file_size},
          {"updated_time", version->updated_time},
          {"commit_message", version->commitMessage}};
}

nlohmann::ordered_json local_payload(const SyncRuntime& runtime, const std::string& project_id) {
  if (!runtime.project_database) return nullptr;
  auto rows = runtime.project_database->get_versions_for_project(project_id);
  if (rows.empty()) return nullptr;
  // Only the first row is read, so "newest stored" rests on the database listing the newest row
  // first.
  const auto& row = rows.front();
  return {{"version_id", json_field_text(row, "version_id")},
          {"updated_time", json_field_text(row, "updated_time")},
          {"location", json_field_text(row, "location")}};
}

}  // namespace

const ProjectVersion* _newest_version(const std::vector<ProjectVersion>& versions) {
  // Points into the caller's vector, so the result is valid only while that vector lives
  // unchanged.
  const ProjectVersion* newest = nullptr;
  for (const auto& version : versions)
    if (!newest || version.updated_time > newest->updated_time) newest = &version;
  return newest;
}

nlohmann::ordered_json _project_latest_version_state(const SyncRuntime& runtime, const std::string& project_id) {
  auto versions = runtime.api_manager->get_all_versions(project_id, std::string());
  auto remote = remote_payload(_newest_version(versions));
  auto local = local_payload(runtime, project_id);
  // The null tests come first because a null side has no "version_id" to compare; two missing
  // sides therefore count as not latest.
  bool local_is_latest = !remote.is_null() && !local.is_null() && remote["version_id"] == local["version_id"];
  return {{"remote", remote}, {"local", local}, {"local_is_latest", local_is_latest}};
}

}  // namespace vyn_sync
