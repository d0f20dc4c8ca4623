// Which projects the signed-in account may see, and the history restricted
// to them.
#include <stdexcept>

#include "vyn_sync/engine/project_manager.hpp"
#include "vyn_sync/helpers/text.hpp"

namespace vyn_sync {

std::vector<ProjectData> ProjectManager::_refresh_accessible_projects() {
  auto api = api_manager();
  if (!api) throw std::runtime_error("Sync API is not configured");
  auto projects = api->get_all_projects();
  std::set<std::string> ids;
  for (const auto& project : projects) {
    std::string id = trim(project.id);
    if (!id.empty()) ids.insert(std::move(id));
  }
  _set_accessible_project_ids(std::move(ids));
  // The project cache follows every listing.
  for (const auto& project : projects) project_database_->save_project(project);
  return projects;
}

std::set<std::string> ProjectManager::get_accessible_project_ids(bool refresh) {
  if (refresh || !_accessible_project_ids()) _refresh_accessible_projects();
  return _accessible_project_ids().value_or(std::set<std::string>{});
}

std::vector<nlohmann::ordered_json> ProjectManager::get_history() {
  if (!project_database_) return {};
  std::set<std::string> accessible;
  try {
    accessible = get_accessible_project_ids();
  } catch (const std::exception& error) {
    logger_.warning("Hiding cached project history because current account access could not be validated: %s",
                    error.what());
    return {};
  }
  auto rows = project_database_->get_history();
  std::erase_if(rows, [&](const nlohmann::ordered_json& row) {
    return !accessible.contains(trim(row.value("project_id", std::string())));
  });
  return rows;
}

}  // namespace vyn_sync
