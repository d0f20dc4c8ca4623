#include "vyn_sync/engine/checkout/project_locks.hpp"

#include <stdexcept>

#include "vyn_sync/engine/checkout/project_latest_version.hpp"
#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

std::string last_error_or(const APIManager& api, const char* fallback) {
  std::string error = api.last_error();
  return error.empty() ? fallback : error;
}

}  // namespace

void _validate_acquired_lock(const nlohmann::json& lock, const std::string& project_id) {
  std::string service = trim(json_field_text(lock, "service"));
  if (trim(json_field_text(lock, "resourceId")) == project_id && iequals(service, LOCK_SERVICE)) return;
  std::string message = "Project is already locked by " + (service.empty() ? std::string("another service") : service);
  std::string lock_message = trim(json_field_text(lock, "message"));
  if (!lock_message.empty()) message += " (" + lock_message + ")";
  throw std::runtime_error(message);
}

nlohmann::json _create_validated_lock(APIManager& api, const std::string& project_id, const std::string& message) {
  auto lock = api.create_lock(project_id, LOCK_SERVICE, message, std::nullopt, LOCK_RESOURCE_TYPE);
  if (!lock) throw std::runtime_error(last_error_or(api, "Lock request failed"));
  _validate_acquired_lock(*lock, project_id);
  return *lock;
}

nlohmann::ordered_json _unlock_project(APIManager& api, const std::string& project_id, const std::string& message) {
  auto lock = api.delete_lock(project_id, LOCK_RESOURCE_TYPE);
  if (!lock) throw std::runtime_error(last_error_or(api, "Unlock request failed"));
  return {{"project_id", project_id}, {"unlocked", true}, {"message", message}, {"lock", *lock}};
}

bool _is_lock_not_found(const std::exception& error) {
  return to_lower(trim(error.what())).find("lock not found") != std::string::npos;
}

nlohmann::ordered_json _lock_project(const SyncRuntime& runtime, const std::string& project_id,
                                     const std::string& message) {
  auto latest = _project_latest_version_state(runtime, project_id);
  auto lock = _create_validated_lock(*runtime.api_manager, project_id, message);
  return {{"project_id", project_id}, {"locked", true}, {"lock", lock}, {"latest", latest}};
}

}  // namespace vyn_sync
