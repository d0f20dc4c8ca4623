// The catalog views of the project manager: projects, vendor and IDE
// options and the group tree fetched from the cloud and cached, and the
// cached catalog read back without the cloud.
#include <exception>

#include "vyn_sync/engine/catalog/cached_filter_catalog.hpp"
#include "vyn_sync/engine/catalog/catalog_options.hpp"
#include "vyn_sync/engine/catalog/group_payload.hpp"
#include "vyn_sync/engine/project_manager.hpp"

namespace vyn_sync {

std::vector<ProjectData> ProjectManager::get_all_projects_list() {
  if (!api_manager()) return {};
  try {
    return _refresh_accessible_projects();
  } catch (const std::exception& error) {
    // Drops the set of accessible ids along with the failed refresh, so ids from an earlier one do
    // not stay in force beside the empty list returned here.
    _set_accessible_project_ids(std::nullopt);
    logger_.error("Failed to fetch project filter options: %s", error.what());
    return {};
  }
}

nlohmann::ordered_json ProjectManager::get_vendors_filters_list() {
  // Taken once, so the null test and the call below use the same client.
  auto client = api_manager();
  if (!client) return empty_filter_options();
  nlohmann::ordered_json fetched;
  try {
    fetched = client->get_vendors_filters_list();
  } catch (const std::exception& error) {
    logger_.error("Failed to fetch supported filter options: %s", error.what());
    // Returns before the save, so a failed fetch leaves the cached options as they were.
    return empty_filter_options();
  }
  auto options = paired_filter_options(fetched);
  // Outside the `try`, so a storage error reaches the caller and is not logged as a failed fetch.
  // The caller and the cache get the same paired lists.
  project_database_->save_filter_options(options);
  return options;
}

nlohmann::ordered_json ProjectManager::get_groups_list() {
  auto client = api_manager();
  if (!client) return nlohmann::ordered_json::array();
  nlohmann::ordered_json groups;
  try {
    groups = group_payloads(client->get_all_resource_groups());
  } catch (const std::exception& error) {
    logger_.error("Failed to fetch group options: %s", error.what());
    return nlohmann::ordered_json::array();
  }
  // As with the options, only a fetched tree replaces the cached one, and storage errors pass on.
  project_database_->save_group_catalog(groups);
  return groups;
}

nlohmann::ordered_json ProjectManager::get_cached_filter_catalog() const {
  return cached_filter_catalog(*project_database_);
}

void ProjectManager::clear_project_cache() { project_database_->clear_project_cache(); }

}  // namespace vyn_sync
