// The backend's catalog operations: the saved settings are applied first
// (except for the cached catalog, which must answer offline), then the
// project manager's catalog views answer; the project list also clears
// projects the account can no longer see out of the saved scope.
#include "vyn_sync/backend/sync_backend.hpp"
#include "vyn_sync/engine/catalog/cached_filter_catalog.hpp"

namespace vyn_sync {

nlohmann::ordered_json SyncBackend::get_vendors_filters_list() {
  update_from_settings();
  ProjectManager* manager = project_manager();
  if (!manager) return {{"ides", nlohmann::ordered_json::array()}, {"vendors", nlohmann::ordered_json::array()}};
  return manager->get_vendors_filters_list();
}

nlohmann::ordered_json SyncBackend::get_groups_list() {
  update_from_settings();
  ProjectManager* manager = project_manager();
  return manager ? manager->get_groups_list() : nlohmann::ordered_json::array();
}

std::vector<ProjectData> SyncBackend::get_all_projects_list() {
  update_from_settings();
  ProjectManager* manager = project_manager();
  if (!manager) return {};
  auto projects = manager->get_all_projects_list();
  std::set<std::string> accessible;
  try {
    // After a failed listing this lists once more, so the scope is still
    // cleaned when the second listing succeeds.
    accessible = manager->get_accessible_project_ids();
  } catch (const std::exception&) {
    return {};
  }
  _reconcile_saved_project_scope(accessible);
  return projects;
}

nlohmann::ordered_json SyncBackend::get_cached_filter_catalog() {
  ProjectManager* manager = project_manager();
  return manager ? manager->get_cached_filter_catalog() : empty_filter_catalog();
}

}  // namespace vyn_sync
