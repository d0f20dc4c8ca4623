// The service's project operations pass straight to the backend; none takes
// the sync guard, so a checkout or check-in may run while a sync does.
#include "vyn_sync/service/core/service_events.hpp"
#include "vyn_sync/service/core/sync_service.hpp"

namespace vyn_sync {

// The event goes out only after the backend has returned, so a call that throws publishes nothing
// and the exception reaches the caller. The same answer goes into the event and back to the
// caller.
nlohmann::ordered_json SyncService::checkout_project(const std::string& project_id, const std::string& version_id,
                                                     const std::string& message) {
  auto answer = backend_->checkout_project(project_id, version_id, message);
  events_.publish(service_events::CHECKOUT_DONE, service_events::project_operation(project_id, answer));
  return answer;
}

// Follows the order of checkout_project: backend first, then the event, so listeners do not hear
// of a discard that threw.
nlohmann::ordered_json SyncService::discard_checkout(const std::string& project_id, const std::string& message) {
  auto answer = backend_->discard_checkout(project_id, message);
  events_.publish(service_events::DISCARD_DONE, service_events::project_operation(project_id, answer));
  return answer;
}

// Passes true as a third argument to project_operation, which checkout and discard leave at its
// default; keep that difference when changing the three together.
nlohmann::ordered_json SyncService::checkin_project(const std::string& project_id, const std::string& commit_message) {
  auto answer = backend_->checkin_project(project_id, commit_message);
  events_.publish(service_events::CHECKIN_DONE, service_events::project_operation(project_id, answer, true));
  return answer;
}

// Publishes no event, unlike the three operations above; the path is given only to the caller.
nlohmann::ordered_json SyncService::resolve_project_open_path(const std::string& project_id,
                                                              const std::string& version_id,
                                                              const std::string& fallback_path) {
  return backend_->resolve_project_open_path(project_id, version_id, fallback_path);
}

// Asks the backend on each call; no copy is kept here that could go stale.
std::vector<nlohmann::ordered_json> SyncService::get_checkout_states() { return backend_->get_checkout_states(); }

// Neither this nor unlock_project publishes an event itself, so the caller learns the outcome from
// the returned answer or the exception.
nlohmann::ordered_json SyncService::lock_project(const std::string& project_id, const std::string& message) {
  return backend_->lock_project(project_id, message);
}

nlohmann::ordered_json SyncService::unlock_project(const std::string& project_id, const std::string& message) {
  return backend_->unlock_project(project_id, message);
}

nlohmann::ordered_json SyncService::get_project_latest_version_state(const std::string& project_id) {
  return backend_->get_project_latest_version_state(project_id);
}

}  // namespace vyn_sync
