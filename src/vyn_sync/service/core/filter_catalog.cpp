/*
 * Turns backend options, projects and groups into the lists a front end shows. Options are cleaned
 * first, because projects look up their vendor and IDE names in them; projects are then
 * deduplicated and sorted, and the group tree is cleaned recursively. Sets of seen ids decide
 * which entry stays, always the first in input order, since sorting comes afterwards.
 */
#include "vyn_sync/service/core/filter_catalog.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "vyn_sync/engine/catalog/cached_filter_catalog.hpp"
#include "vyn_sync/engine/catalog/catalog_options.hpp"
#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

// Json is the ordered form, as elsewhere in the tree (json would clash in a unity
// build with files that bring nlohmann::json in under that name).
using Json = nlohmann::ordered_json;

// The option entries of one kind with each id kept once, its first name winning.
Json named_filters(const Json& options, const OptionLists& lists) {
  std::set<std::string> seen;
  auto filters = Json::array();
  for (auto& entry : option_entries(options, lists)) {
    if (seen.insert(entry["id"].get<std::string>()).second) filters.push_back(std::move(entry));
  }
  return filters;
}

// An unknown id gives an empty name, so a project whose vendor or IDE is not among the options is
// still listed.
std::string name_among(const Json& filters, const std::string& id) {
  for (const auto& filter : filters)
    if (filter["id"] == id) return filter["name"].get<std::string>();
  return "";
}

// Plain byte order is code-point order for UTF-8; equal names keep their order.
void sort_by_name(Json& entries) {
  // get_ref compares without copying and throws if a name is not a string, so entries must have a
  // text name before they are sorted.
  std::stable_sort(entries.begin(), entries.end(), [](const Json& left, const Json& right) {
    return left["name"].get_ref<const std::string&>() < right["name"].get_ref<const std::string&>();
  });
}

// The first non-empty of `key` and its alternative spelling, as text, trimmed.
std::string text_either(const Json& group, const char* key, const char* alternative) {
  // The alternative is read only when the first text is empty before trimming: a value of blanks
  // alone is kept and trimmed to "".
  auto text = json_field_text(group, key);
  return trim(text.empty() ? json_field_text(group, alternative) : text);
}

// An empty list counts as missing, so the alternative spelling is tried then too.
Json list_either(const Json& group, const char* key, const char* alternative) {
  auto list = json_field_list(group, key);
  return list.empty() ? json_field_list(group, alternative) : list;
}

// Entries are turned into text and blank ones dropped; order and repeats stay.
Json clean_paths(const Json& paths) {
  auto cleaned = Json::array();
  for (const auto& path : paths) {
    auto text = trim(json_value_text(path));
    if (!text.empty()) cleaned.push_back(std::move(text));
  }
  return cleaned;
}

// Declared ahead because group_filter and cleaned_children call each other, one tree level per
// round.
std::optional<Json> group_filter(const Json& group, std::set<std::string>& seen);

// The set is shared by the whole walk, so an id is unique across branches and not just among
// siblings.
Json cleaned_children(const Json& groups, std::set<std::string>& seen) {
  auto cleaned = Json::array();
  for (const auto& group : groups) {
    if (auto filter = group_filter(group, seen)) cleaned.push_back(std::move(*filter));
  }
  sort_by_name(cleaned);
  return cleaned;
}

// The checks run left to right, so a group without a name never marks its id, and a later named
// group may still use it. If group A lists A as its child, the child finds the id taken and is
// dropped, which also ends the recursion.
std::optional<Json> group_filter(const Json& group, std::set<std::string>& seen) {
  auto id = text_either(group, "id", "group_id");
  auto name = trim(json_field_text(group, "name"));
  // Marked before the children are walked, so a group cannot contain itself.
  if (id.empty() || name.empty() || !seen.insert(id).second) return std::nullopt;
  Json filter;
  filter["id"] = id;
  filter["name"] = name;
  filter["parent_id"] = text_either(group, "parent_id", "parent_group_id");
  filter["group_type"] = trim(json_field_text(group, "group_type"));
  filter["full_path"] = text_either(group, "full_path", "fullPath");
  filter["full_paths"] = clean_paths(list_either(group, "full_paths", "fullPaths"));
  filter["children"] = cleaned_children(list_either(group, "children", "sub_groups"), seen);
  return filter;
}

}  // namespace

// The name is filled from the id first, then the id from the name: id "p1" without a name gives
// "p1" for both, and so does name "p1" without an id.
std::optional<Json> project_filter(const ProjectData& project, const Json& vendor_filters, const Json& ide_filters) {
  auto id = trim(project.id);
  auto name = trim(project.name);
  if (name.empty()) name = id;
  if (name.empty()) return std::nullopt;
  if (id.empty()) id = name;
  auto vendor_id = trim(project.ide);
  auto ide_config_id = trim(project.ide_version);
  Json filter;
  filter["id"] = id;
  filter["name"] = name;
  filter["vendor_id"] = vendor_id;
  filter["ide_config_id"] = ide_config_id;
  filter["vendor_name"] = name_among(vendor_filters, vendor_id);
  filter["ide_name"] = name_among(ide_filters, ide_config_id);
  filter["group_id"] = trim(project.group_id);
  filter["updated_time"] = trim(project.updated_time);
  // The key is left out unless the record holds a JSON object, so its presence alone marks a lock.
  if (project.lock && project.lock->is_object()) filter["lock"] = *project.lock;
  return filter;
}

Json group_filters(const Json& groups) {
  std::set<std::string> seen;
  // Anything but an array, such as null, gives an empty list instead of an error.
  return cleaned_children(groups.is_array() ? groups : Json::array(), seen);
}

Json build_filter_catalog(const Json& options, const std::vector<ProjectData>& projects, const Json& groups) {
  auto catalog = empty_filter_catalog();
  // Both option lists must be filled before the project loop, or every vendor and IDE name would
  // come out empty.
  catalog["ide_filters"] = named_filters(options, IDE_OPTION_LISTS);
  catalog["vendor_filters"] = named_filters(options, VENDOR_OPTION_LISTS);
  std::set<std::string> taken;
  for (const auto& project : projects) {
    auto filter = project_filter(project, catalog["vendor_filters"], catalog["ide_filters"]);
    // The id compared is the trimmed one with its fallback applied, so " p1 " and "p1" count as
    // the same project.
    if (filter && taken.insert((*filter)["id"].get<std::string>()).second)
      catalog["project_filters"].push_back(std::move(*filter));
  }
  sort_by_name(catalog["project_filters"]);
  catalog["group_filters"] = group_filters(groups);
  return catalog;
}

}  // namespace vyn_sync
