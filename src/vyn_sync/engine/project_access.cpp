// Which projects the signed-in account may see, and the history restricted
// to them.
#include <stdexcept>

#include "vyn_sync/engine/project_manager.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

// A sign-in change during every one of these listings is a user switching
// back and forth; give up rather than list forever.
constexpr int LISTING_ATTEMPTS = 3;

std::set<std::string> project_ids_of(const std::vector<ProjectData>& projects) {
  std::set<std::string> ids;
  for (const auto& project : projects) {
    std::string id = trim(project.id);
    if (!id.empty()) ids.insert(std::move(id));
  }
  return ids;
}

}  // namespace

std::vector<ProjectData> ProjectManager::_refresh_accessible_projects() {
  for (int attempt = 0; attempt < LISTING_ATTEMPTS; ++attempt) {
    // Every sign-in or deployment change publishes a new client and counts
    // one generation: the key of the account the listing speaks for.
    auto listed_with = _signed_in_client();
    if (!listed_with.api_manager) throw std::runtime_error("Sync API is not configured");
    auto projects = listed_with.api_manager->get_all_projects();
    // A listing made for the account signed in before a switch is neither
    // cached nor taken as what the new account may see.
    if (_signed_in_client().generation != listed_with.generation) continue;
    // The project cache follows every listing.
    project_database_->save_projects(projects);
    if (_set_accessible_project_ids_listed_with(listed_with, project_ids_of(projects))) return projects;
  }
  throw std::runtime_error("The sign-in changed while the account's projects were listed");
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
