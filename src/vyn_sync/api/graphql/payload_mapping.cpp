/*
 * Turns parsed JSON answers into project, version, group and filter records. The field readers go
 * through one lookup or a shared text helper, so a missing field, a null and a value of the wrong
 * kind end in a default instead of an exception. The record builders combine these readers, and
 * the group builder calls itself for nested groups. The error and warning texts made here pass
 * through GraphQLManager's sanitiser before they are shortened or quoted. No state is kept between
 * calls.
 */
#include "vyn_sync/api/graphql/payload_mapping.hpp"

#include "vyn_sync/api/graphql/graphql_api_manager.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/json_text.hpp"
#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/whole_numbers.hpp"

namespace vyn_sync::graphql_mapping {

namespace {

// Folds three cases into nullptr: `map` is not an object, the key is missing, or its value is
// null. The pointer refers into `map`, so it must not outlive it.
const nlohmann::json* field(const nlohmann::json& map, std::string_view key) {
  if (!map.is_object()) return nullptr;
  auto found = map.find(key);
  return found == map.end() || found->is_null() ? nullptr : &*found;
}

using NamedIds = std::vector<std::pair<std::string, std::string>>;  // (name, id)

// An id counts once: after ("A", "1"), a later ("B", "1") is dropped because the insert into
// `seen` fails. Pairs with an empty id are dropped too.
void keep_first(NamedIds& pairs, std::set<std::string>& seen, const std::string& name, const std::string& id) {
  if (!id.empty() && seen.insert(id).second) pairs.emplace_back(name, id);
}

// Names compare byte by byte, so "Zed" comes before "abc". The stable sort keeps equal names in
// the order they arrived.
void sort_by_name(NamedIds& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Both lists grow in the same step, which keeps index i of `names` matching index i of `ids`.
void append_aligned(nlohmann::ordered_json& names, nlohmann::ordered_json& ids, const NamedIds& pairs) {
  for (const auto& [name, id] : pairs) {
    names.push_back(name);
    ids.push_back(id);
  }
}

}  // namespace

std::string text_of(const nlohmann::json& map, std::string_view key) { return json_field_text(map, key); }

std::int64_t integer_of(const nlohmann::json& map, std::string_view key, const OptionalLogger& logger) {
  const auto* value = field(map, key);
  if (!value) return 0;
  auto number = json_whole_number(*value);
  // A missing or null field returned 0 silently above; only a value that is present but unusable
  // is warned about. The key goes along so that the sanitiser can redact by field name.
  if (!number) logger.warning("Ignoring %s that is not a whole number in range: %s", key, literal_form(*value, key));
  return number.value_or(0);
}

// Only a JSON true counts: the text "true" and the number 1 both give false.
bool boolean_of(const nlohmann::json& map, std::string_view key) {
  const auto* value = field(map, key);
  return value && value->is_boolean() && value->get<bool>();
}

const nlohmann::json* object_field(const nlohmann::json& map, std::string_view key) {
  const auto* value = field(map, key);
  return value && value->is_object() ? value : nullptr;
}

std::optional<nlohmann::json> map_of(const nlohmann::json& map, std::string_view key) {
  const auto* value = object_field(map, key);
  if (value) return *value;
  return std::nullopt;
}

// Returns a copy, so callers may loop over the result even when `map` was a temporary.
nlohmann::json list_of(const nlohmann::json& map, std::string_view key) {
  const auto* value = field(map, key);
  return value && value->is_array() ? *value : nlohmann::json::array();
}

nlohmann::json object_of(const nlohmann::json& map, std::string_view key) {
  return map_of(map, key).value_or(nlohmann::json::object());
}

std::optional<std::string> errors_text(const nlohmann::json& payload) {
  const auto* errors = field(payload, "errors");
  // For nlohmann::json, empty() is true for [] and {} but false for a string, even "", so the
  // empty text needs its own test.
  if (!errors || errors->empty() || (errors->is_string() && errors->get_ref<const std::string&>().empty())) {
    return std::nullopt;
  }
  auto sanitised = GraphQLManager::_sanitize_graphql_value(*errors, "errors");
  auto text = sanitised.is_string() ? sanitised.get<std::string>() : json_text(sanitised);
  if (text.size() <= MAX_ERRORS_TEXT_BYTES) return text;
  return utf8_prefix(text, MAX_ERRORS_TEXT_BYTES) + "...";
}

std::string literal_form(const nlohmann::json& value, std::string_view key) {
  auto item = GraphQLManager::_sanitize_graphql_value(value, key);
  // The quotes tell text from other values: the text "5" becomes '5' and the number 5 stays 5.
  if (item.is_string()) return "'" + item.get<std::string>() + "'";
  if (item.is_null()) return "None";
  if (item.is_boolean()) return item.get<bool>() ? "True" : "False";
  return json_text(item);
}

ProjectData project_from_item(const nlohmann::json& item) {
  return ProjectData{.id = text_of(item, "projectId"),
                     .name = text_of(item, "name"),
                     .ide = text_of(item, "vendorId"),
                     .ide_version = text_of(item, "ideConfigId"),
                     .updated_time = text_of(item, "updateTimestamp"),
                     .group_id = text_of(item, "groupId"),
                     .lock = map_of(item, "lock")};
}

std::optional<ProjectVersion> project_version_from_item(const nlohmann::json& item, const OptionalLogger& logger) {
  if (!item.is_object()) return std::nullopt;
  // Without a "projectFile" object this is {}, so the version is still built, with empty file
  // texts and size 0.
  auto file = object_of(item, "projectFile");
  return ProjectVersion{.id = text_of(item, "versionId"),
                        .version = text_of(item, "versionNumber"),
                        .file_name = text_of(file, "fileName"),
                        .file_size = integer_of(file, "fileSize", logger),
                        .download_url = text_of(item, "downloadUrl"),
                        .updated_time = text_of(item, "creationTimestamp"),
                        .file_extension = text_of(file, "fileExtension"),
                        .commitMessage = text_of(item, "commitMessage")};
}

// Recurses once per level of "subGroups" and keeps the children in the order received.
Group group_from_payload(const nlohmann::json& item) {
  Group group{.group_id = text_of(item, "groupId"),
              .name = text_of(item, "name"),
              .group_type = text_of(item, "groupType"),
              .parent_group_id = text_of(item, "parentGroupId"),
              .is_system_group = boolean_of(item, "isSystemGroup"),
              .full_path = text_of(item, "fullPath")};
  for (const auto& path : list_of(item, "fullPaths")) group.full_paths.push_back(json_value_text(path));
  // The object from object_of dies before the loop body runs; the loop is sound because list_of
  // copied the items out of it.
  for (const auto& child : list_of(object_of(item, "subGroups"), "items")) {
    group.sub_groups.push_back(group_from_payload(child));
  }
  return group;
}

// Differs from project_from_item in that the time comes from "creationTimestamp", the name is left
// empty, and group and lock are not set.
ProjectData batch_project_from_item(const nlohmann::json& item) {
  return ProjectData{.id = text_of(item, "projectId"),
                     .name = "",
                     .ide = text_of(item, "vendorId"),
                     .ide_version = text_of(item, "ideConfigId"),
                     .updated_time = text_of(item, "creationTimestamp")};
}

// IDEs of all vendors go into one flat list, so an "ideConfigId" listed under two vendors appears
// once, under its first name. Vendors "B" with id 1 and "A" with id 2 give "vendors" ["A", "B"]
// and "vendor_ids" ["2", "1"].
nlohmann::ordered_json vendor_filters_from_vendors(const nlohmann::json& vendors) {
  NamedIds vendor_pairs;
  NamedIds ide_pairs;
  std::set<std::string> vendor_ids_seen;
  std::set<std::string> ide_ids_seen;
  for (const auto& vendor : vendors) {
    keep_first(vendor_pairs, vendor_ids_seen, trim(text_of(vendor, "name")), trim(text_of(vendor, "vendorId")));
    for (const auto& ide : list_of(vendor, "ides")) {
      keep_first(ide_pairs, ide_ids_seen, trim(text_of(ide, "name")), trim(text_of(ide, "ideConfigId")));
    }
  }
  sort_by_name(vendor_pairs);
  sort_by_name(ide_pairs);
  // All four keys are created before append_aligned takes references to two of them at once. An
  // ordered_json stores its members in a vector, so adding a key later could move them and leave a
  // reference dangling. It also makes an empty list show up as [].
  nlohmann::ordered_json result = {{"ides", nlohmann::ordered_json::array()},
                                   {"vendors", nlohmann::ordered_json::array()},
                                   {"vendor_ids", nlohmann::ordered_json::array()},
                                   {"ide_config_ids", nlohmann::ordered_json::array()}};
  append_aligned(result["vendors"], result["vendor_ids"], vendor_pairs);
  append_aligned(result["ides"], result["ide_config_ids"], ide_pairs);
  return result;
}

}  // namespace vyn_sync::graphql_mapping
