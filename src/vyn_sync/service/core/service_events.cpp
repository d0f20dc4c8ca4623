/*
 * Builds the data maps of service events from transfer figures, sync records, lock events and
 * operation answers. The readers at the top turn absent or wrongly typed values into "" or 0, so
 * an incomplete source still gives a map with its full set of keys. Nothing is stored or published
 * here; callers pass the source in and get a new map back.
 */
#include "vyn_sync/service/core/service_events.hpp"

#include "vyn_sync/service/contract/sync_outcome_values.hpp"
#include "vyn_sync/service/lock_events/appsync_protocol.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync::service_events {

namespace {

// A value of another type is not converted: the number 5 gives "". A null map is accepted, which
// project_operation relies on.
std::string text_at(const nlohmann::ordered_json& map, const char* key) {
  if (!map.is_object()) return "";
  auto value = map.find(key);
  return value != map.end() && value->is_string() ? value->get<std::string>() : "";
}

// Takes whole numbers only, so both 2.0 and "2" give 0.
long long integer_at(const nlohmann::ordered_json& map, const char* key) {
  if (!map.is_object()) return 0;
  auto value = map.find(key);
  return value != map.end() && value->is_number_integer() ? value->get<long long>() : 0;
}

std::string event_text(const nlohmann::json& event, const char* key) {
  auto value = event.find(key);
  return value != event.end() && value->is_string() ? value->get<std::string>() : "";
}

}  // namespace

nlohmann::ordered_json progress(const ProjectTransfer& project) {
  return {{"project_id", project.project_id},
          {"project_name", project.project_name},
          {"project_index", project.index},
          {"total_projects", project.total},
          {"versions_done", project.versions_done},
          {"versions_total", project.versions_total},
          {"versions_failed", project.versions_failed},
          {"bytes_done", project.bytes_done},
          {"bytes_total", project.bytes_total}};
}

nlohmann::ordered_json project_finished(const ProjectTransfer& project) {
  // One failure outweighs any downloads: 3 done and 1 failed is FAILED, 3 and 0 is DOWNLOADED, and
  // 0 and 0 is UP_TO_DATE.
  const char* outcome = project.versions_failed > 0 ? sync_outcome::FAILED
                        : project.versions_done > 0 ? sync_outcome::DOWNLOADED
                                                    : sync_outcome::UP_TO_DATE;
  return {{"project_id", project.project_id},
          {"project_name", project.project_name},
          {"project_index", project.index},
          {"total_projects", project.total},
          {"outcome", outcome},
          {"downloaded", project.versions_done},
          {"failed", project.versions_failed}};
}

nlohmann::ordered_json sync_finished(const nlohmann::ordered_json& last_sync_result) {
  // The record's "versions_..." keys get shorter names here, so a key renamed in the record would
  // silently read as 0.
  return {{"outcome", text_at(last_sync_result, "outcome")},
          {"downloaded", integer_at(last_sync_result, "versions_downloaded")},
          {"failed", integer_at(last_sync_result, "versions_failed")},
          {"skipped", integer_at(last_sync_result, "versions_skipped")},
          {"message", text_at(last_sync_result, "message")}};
}

nlohmann::ordered_json lock_changed(const nlohmann::json& lock_event) {
  // Only the operation at index 1 counts as a release, so the order of LOCK_OPERATIONS matters. A
  // missing or unknown type reads as locked.
  bool locked = !iequals(event_text(lock_event, "operation_type"), LOCK_OPERATIONS[1]);
  return {{"project_id", trim(event_text(lock_event, "asset_id"))},
          {"locked", locked},
          {"holder", locked ? event_text(lock_event, "user_id") : ""}};
}

nlohmann::ordered_json project_operation(const std::string& project_id, const nlohmann::ordered_json& answer,
                                         bool with_version) {
  // The contains check is needed because answer is const and its operator[] may not be used on a
  // missing key. Without a checkout the value is null and the name becomes "".
  nlohmann::ordered_json checkout = answer.is_object() && answer.contains("checkout") ? answer["checkout"] : nullptr;
  nlohmann::ordered_json data = {{"project_id", trim(project_id)}, {"project_name", text_at(checkout, "project_name")}};
  if (with_version) {
    nlohmann::ordered_json upload = answer.is_object() && answer.contains("upload") ? answer["upload"] : nullptr;
    // The key is added whenever a version is asked for, with "" when the answer has no upload.
    data["version"] = text_at(upload, "version_id");
  }
  return data;
}

}  // namespace vyn_sync::service_events
