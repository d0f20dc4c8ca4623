// The project manager's side of the project operations: the checks, one
// runtime snapshot per call, and the per-project hold; the work itself is in
// project_checkout, project_checkin, project_locks, project_latest_version
// and checkout_views.
#include <stdexcept>

#include "vyn_sync/engine/checkout/checkout_views.hpp"
#include "vyn_sync/engine/checkout/project_checkin.hpp"
#include "vyn_sync/engine/checkout/project_checkout.hpp"
#include "vyn_sync/engine/checkout/project_latest_version.hpp"
#include "vyn_sync/engine/checkout/project_locks.hpp"
#include "vyn_sync/engine/checkout/project_operation_checks.hpp"
#include "vyn_sync/engine/project_manager.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

// Throws when there is no ready runtime, so checkout and check-in stop here, before they wait for
// the project's hold or touch the sandbox.
SyncRuntime ProjectManager::_require_ready_for_project_edit() const {
  auto runtime = _ready_runtime();
  if (!runtime) throw std::runtime_error(RUNTIME_NOT_CONFIGURED);
  // The dereferenced value is an lvalue, so without the move the snapshot would be copied out of
  // the local holder.
  return std::move(*runtime);
}

// The check used by discard, lock, unlock and the latest-version query; unlike checkout and
// check-in, they do not ask for the ready runtime.
SyncRuntime ProjectManager::_require_api_runtime() const {
  auto runtime = _runtime();
  _require_api_manager(runtime);
  return runtime;
}

// The id is checked and the runtime taken before the hold, so a call that has to wait for the
// project still works with the configuration it saw on entry.
nlohmann::ordered_json ProjectManager::checkout_project(const std::string& project_id, const std::string& version_id,
                                                        const std::string& message) {
  std::string id = _require_project_id(project_id);
  auto runtime = _require_ready_for_project_edit();
  // The hold must stay a named local: it lasts until the function returns, whereas an unnamed
  // temporary would end at this semicolon and leave the checkout unserialised.
  auto serialised = project_operations_.hold(id);
  return _checkout_project(runtime, *sandbox_manager_, id, version_id, message);
}

nlohmann::ordered_json ProjectManager::checkin_project(const std::string& project_id,
                                                       const std::string& commit_message) {
  std::string id = _require_project_id(project_id);
  auto runtime = _require_ready_for_project_edit();
  auto serialised = project_operations_.hold(id);
  return _checkin_project(runtime, *sandbox_manager_, service_paths_.uploads_dir(), id, commit_message);
}

nlohmann::ordered_json ProjectManager::discard_checkout(const std::string& project_id, const std::string& message) {
  std::string id = _require_project_id(project_id);
  auto runtime = _require_api_runtime();
  auto serialised = project_operations_.hold(id);
  // The result is kept rather than returned at once because its "discarded" flag decides the
  // cleanup; a missing flag counts as false and leaves the archives in place. The cleanup still
  // runs under the hold.
  auto result = _discard_checkout(runtime, *sandbox_manager_, id, message);
  // A check-in that failed kept its packed file for the retry that will not come now.
  if (result.value("discarded", false)) _remove_checkin_archives(service_paths_.uploads_dir(), id);
  return result;
}

nlohmann::ordered_json ProjectManager::lock_project(const std::string& project_id, const std::string& message) {
  std::string id = _require_project_id(project_id);
  auto runtime = _require_api_runtime();
  auto serialised = project_operations_.hold(id);
  return _lock_project(runtime, id, message);
}

nlohmann::ordered_json ProjectManager::unlock_project(const std::string& project_id, const std::string& message) {
  std::string id = _require_project_id(project_id);
  auto runtime = _require_api_runtime();
  auto serialised = project_operations_.hold(id);
  return _unlock_held_project(runtime, id, message);
}

// Takes no hold here, so the query does not queue behind a running operation on the same project.
nlohmann::ordered_json ProjectManager::get_project_latest_version_state(const std::string& project_id) {
  std::string id = _require_project_id(project_id);
  return _project_latest_version_state(_require_api_runtime(), id);
}

std::vector<nlohmann::ordered_json> ProjectManager::get_checkout_states() {
  auto runtime = _runtime();
  if (!runtime.project_database) return {};
  std::set<std::string> accessible;
  // Access is settled before any state is read: if it cannot be determined, the caller gets an
  // empty list and a warning in the log, not states the account may have no right to see.
  try {
    accessible = get_accessible_project_ids();
  } catch (const std::exception& error) {
    logger_.warning("Hiding checkout states because current account access could not be validated: %s", error.what());
    return {};
  }
  return _accessible_checkout_payloads(*runtime.project_database, accessible);
}

nlohmann::ordered_json ProjectManager::resolve_project_open_path(const std::string& project_id,
                                                                 const std::string& version_id,
                                                                 const std::string& fallback_path) {
  std::string id = _require_project_id(project_id);
  // The runtime snapshot is passed on without the readiness or API check that the operations above
  // make.
  return _resolve_project_open_path(_runtime(), service_paths_.checkouts_dir(), id, version_id, fallback_path);
}

}  // namespace vyn_sync
