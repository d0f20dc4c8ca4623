/*
 * Rejects a blank project id or a runtime without an API client by throwing, and returns the
 * trimmed id that callers should use from then on.
 */
#include "vyn_sync/engine/checkout/project_operation_checks.hpp"

#include <stdexcept>

#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

std::string _require_project_id(const std::string& project_id) {
  std::string id = trim(project_id);
  if (id.empty()) throw InvalidArgument("project_id is required");
  return id;
}

void _require_api_manager(const SyncRuntime& runtime) {
  if (!runtime.api_manager) throw std::runtime_error(API_NOT_CONFIGURED);
}

}  // namespace vyn_sync
