/*
 * Converts version sources and upload records to the texts and JSON maps sent to the cloud, and
 * works out from two lock maps which checkout actions are open. The action state takes the
 * acquired lock out of the checkout payload, matches it field by field against the live lock, and
 * combines the result with whether a checkout and a lock exist.
 */
#include "vyn_sync/database/project_types.hpp"

#include <array>
#include <utility>

#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

// Both lookups scan this table. A new source needs a row and a larger size here, or it is sent
// under the first row's text.
constexpr std::array<std::pair<ProjectVersionSource, std::string_view>, 9> SOURCE_TEXTS{{
    {ProjectVersionSource::UPLOAD, "UPLOAD"},
    {ProjectVersionSource::IDEAAS, "IDEAAS"},
    {ProjectVersionSource::LOCAL_CLIENT, "LOCAL_CLIENT"},
    {ProjectVersionSource::PROJECT_GSD_IMPORT, "PROJECT_GSD_IMPORT"},
    {ProjectVersionSource::PROJECT_MERGE, "PROJECT_MERGE"},
    {ProjectVersionSource::PROJECT_LIBRARY_UPGRADE, "PROJECT_LIBRARY_UPGRADE"},
    {ProjectVersionSource::PROJECT_BACKUP, "PROJECT_BACKUP"},
    {ProjectVersionSource::PROJECT_UPDATE_OPC_UA_INTERFACE, "PROJECT_UPDATE_OPC_UA_INTERFACE"},
    {ProjectVersionSource::GIT, "GIT"},
}};

// A lock field as trimmed text; missing and null fields are "".
std::string lock_field_text(const nlohmann::json& lock, std::string_view key) {
  return trim(json_field_text(lock, key));
}

// Without this test two empty maps would match, because missing fields all read as "" and compare
// equal.
bool saved_lock_is_complete(const nlohmann::json& saved_lock) {
  for (auto key : {"resourceId", "service", "creationUserId", "creationTimestamp"}) {
    if (lock_field_text(saved_lock, key).empty()) return false;
  }
  return true;
}

nlohmann::json acquired_lock_of(const nlohmann::json& checkout) {
  // value() throws on anything but an object, so a null checkout has to leave first.
  if (!checkout.is_object()) return nullptr;
  return checkout.value("acquired_lock", nlohmann::json());
}

}  // namespace

std::string_view project_version_source_text(ProjectVersionSource source) {
  for (const auto& [value, text] : SOURCE_TEXTS) {
    if (value == source) return text;
  }
  return SOURCE_TEXTS.front().second;
}

std::optional<ProjectVersionSource> project_version_source_from_text(std::string_view text) {
  for (const auto& [value, source_text] : SOURCE_TEXTS) {
    if (source_text == text) return value;
  }
  return std::nullopt;
}

APIRequestData::APIRequestData(std::string url, std::string token, std::string host, nlohmann::json body)
    : url(std::move(url)),
      token(std::move(token)),
      host(std::move(host)),
      body(body.is_null() ? nlohmann::json::object() : std::move(body)) {}

// An optional without a value leaves its key out instead of sending null.
nlohmann::ordered_json CreateProjectVersionInput::to_graphql_input() const {
  nlohmann::ordered_json input;
  input["source"] = project_version_source_text(source);
  input["fileName"] = file_name;
  if (commit_message) input["commitMessage"] = *commit_message;
  if (commit_id) input["commitId"] = *commit_id;
  if (parts) input["parts"] = *parts;
  if (file_size) input["fileSize"] = *file_size;
  return input;
}

nlohmann::ordered_json S3MultipartCompleteInfoInput::to_graphql_input() const {
  return {{"partNumber", part_number}, {"etag", etag}};
}

nlohmann::ordered_json CompleteMultipartUploadInput::to_graphql_input() const {
  // Starting from an explicit array makes an upload without parts send [] rather than null.
  auto part_inputs = nlohmann::ordered_json::array();
  for (const auto& part : parts) part_inputs.push_back(part.to_graphql_input());
  nlohmann::ordered_json input;
  input["parts"] = std::move(part_inputs);
  input["fileName"] = file_name;
  return input;
}

bool lock_payloads_match(const nlohmann::json& saved_lock, const nlohmann::json& live_lock) {
  if (!saved_lock.is_object() || !live_lock.is_object()) return false;
  if (!saved_lock_is_complete(saved_lock)) return false;
  // ownerId may be empty in the saved lock, but then it must be empty in the live one too.
  for (auto key : LOCK_IDENTITY_FIELDS) {
    if (lock_field_text(saved_lock, key) != lock_field_text(live_lock, key)) return false;
  }
  return true;
}

nlohmann::ordered_json project_checkout_action_state(bool has_entry, const nlohmann::json& checkout,
                                                     const nlohmann::json& live_lock) {
  const bool checked_out = !checkout.is_null();
  const bool locked = !live_lock.is_null();
  const bool owns_lock = checked_out && locked && lock_payloads_match(acquired_lock_of(checkout), live_lock);
  nlohmann::ordered_json state;
  state["can_checkout"] = has_entry && !checked_out && !locked;
  state["can_checkin"] = has_entry && checked_out && owns_lock;
  // With a checkout and an entry, a vanished live lock leaves only discard open, while a lock that
  // does not match ours closes all three actions.
  state["can_discard"] = has_entry && checked_out && (owns_lock || !locked);
  return state;
}

}  // namespace vyn_sync
