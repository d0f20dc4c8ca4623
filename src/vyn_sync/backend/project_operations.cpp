// The backend's project operations: the saved settings are applied first
// (the checkout states excepted, which must answer without the cloud), then
// the project manager answers; without one they fail with "Sync runtime is
// not configured" and the checkout states are empty.
#include <stdexcept>

#include "vyn_sync/backend/sync_backend.hpp"

namespace vyn_sync {

// Shared entry of the operations below. The manager is fetched only after the settings were
// applied, so it is the one in place after that step; callers use the reference within one
// expression and do not keep it.
ProjectManager& SyncBackend::_configured_project_manager() {
  update_from_settings();
  ProjectManager* manager = project_manager();
  // Stops the operation before any project work, and lets the callers use the result without a
  // null check.
  if (!manager) throw std::runtime_error("Sync runtime is not configured");
  return *manager;
}

// Nothing is caught on this path: an exception from applying the settings or from the manager
// reaches the caller, and the manager's answer is returned unchanged.
nlohmann::ordered_json SyncBackend::checkout_project(const std::string& project_id, const std::string& version_id,
                                                     const std::string& message) {
  return _configured_project_manager().checkout_project(project_id, version_id, message);
}

nlohmann::ordered_json SyncBackend::discard_checkout(const std::string& project_id, const std::string& message) {
  return _configured_project_manager().discard_checkout(project_id, message);
}

nlohmann::ordered_json SyncBackend::checkin_project(const std::string& project_id, const std::string& commit_message) {
  return _configured_project_manager().checkin_project(project_id, commit_message);
}

nlohmann::ordered_json SyncBackend::resolve_project_open_path(const std::string& project_id,
                                                              const std::string& version_id,
                                                              const std::string& fallback_path) {
  return _configured_project_manager().resolve_project_open_path(project_id, version_id, fallback_path);
}

// Asks for the manager directly instead of through _configured_project_manager(), so a missing
// manager gives an empty list, not an exception.
std::vector<nlohmann::ordered_json> SyncBackend::get_checkout_states() {
  ProjectManager* manager = project_manager();
  return manager ? manager->get_checkout_states() : std::vector<nlohmann::ordered_json>{};
}

nlohmann::ordered_json SyncBackend::lock_project(const std::string& project_id, const std::string& message) {
  return _configured_project_manager().lock_project(project_id, message);
}

nlohmann::ordered_json SyncBackend::unlock_project(const std::string& project_id, const std::string& message) {
  return _configured_project_manager().unlock_project(project_id, message);
}

// Unlike the checkout states, this query needs the configured manager, so it throws without one
// instead of giving an empty answer.
nlohmann::ordered_json SyncBackend::get_project_latest_version_state(const std::string& project_id) {
  return _configured_project_manager().get_project_latest_version_state(project_id);
}

}  // namespace vyn_sync
