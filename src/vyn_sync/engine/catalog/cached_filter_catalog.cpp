/*
 * Puts the filter catalog together from three cache reads: options, projects and groups. The
 * options come first, because the id-to-name lookups built from their entries supply the names
 * added to each project. The catalog starts as four empty lists, each of which is then filled or
 * replaced.
 */
#include "vyn_sync/engine/catalog/cached_filter_catalog.hpp"

#include <map>
#include <string>

#include "vyn_sync/engine/catalog/catalog_options.hpp"
#include "vyn_sync/util/json_fields.hpp"

namespace vyn_sync {

namespace {

using NameLookup = std::map<std::string, std::string>;

// The first entry of an id names it, as in the option lists themselves.
NameLookup names_by_id(const nlohmann::ordered_json& entries) {
  NameLookup names;
  // `emplace` leaves a key that exists alone: entries 7 "A" and 7 "B" give "A", where assigning
  // through `[]` would give "B".
  for (const auto& entry : entries) names.emplace(entry["id"].get<std::string>(), entry["name"].get<std::string>());
  return names;
}

std::string name_of(const NameLookup& names, const std::string& id) {
  auto found = names.find(id);
  return found == names.end() ? "" : found->second;
}

}  // namespace

nlohmann::ordered_json empty_filter_catalog() {
  auto none = nlohmann::ordered_json::array();
  return {{"ide_filters", none}, {"vendor_filters", none}, {"project_filters", none}, {"group_filters", none}};
}

nlohmann::ordered_json cached_filter_catalog(ProjectCatalogCache& cache) {
  auto options = cache.get_filter_options();
  auto catalog = empty_filter_catalog();
  catalog["ide_filters"] = option_entries(options, IDE_OPTION_LISTS);
  catalog["vendor_filters"] = option_entries(options, VENDOR_OPTION_LISTS);
  auto vendor_names = names_by_id(catalog["vendor_filters"]);
  auto ide_names = names_by_id(catalog["ide_filters"]);
  auto projects = cache.get_projects();
  // The typed reference gives access to `reserve`. `get_ref` throws on a value of another type, so
  // this relies on `empty_filter_catalog` having made the list an array.
  auto& project_filters = catalog["project_filters"].get_ref<nlohmann::ordered_json::array_t&>();
  project_filters.reserve(projects.size());
  for (auto& project : projects) {
    project["vendor_name"] = name_of(vendor_names, json_field_text(project, "vendor_id"));
    project["ide_name"] = name_of(ide_names, json_field_text(project, "ide_config_id"));
    project_filters.push_back(std::move(project));
  }
  catalog["group_filters"] = cache.get_group_catalog();
  return catalog;
}

}  // namespace vyn_sync
