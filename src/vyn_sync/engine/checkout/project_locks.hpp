// Taking and releasing a project's cloud lock for this client: the lock is
// taken under service "SYNC_CLIENT" and accepted only when the cloud answers
// with a lock of that service for that project (the cloud answers a lock
// request on a locked project with the existing lock); release tells a
// missing lock apart so a discard can treat it as already released.
//
// Thread-safety: any thread; the API client is shared and safe.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "vyn_sync/api/api_manager.hpp"
#include "vyn_sync/engine/cycle/sync_runtime.hpp"

namespace vyn_sync {

// Resource type of every lock this system creates or deletes.
inline constexpr const char* LOCK_RESOURCE_TYPE = "PROJECT";
// Service name under which this system takes project locks.
inline constexpr const char* LOCK_SERVICE = "SYNC_CLIENT";

// Fails with "Project is already locked by <service or "another service">"
// and " (<message>)" when the lock has one, unless the lock's "resourceId"
// is the project and its "service" is LOCK_SERVICE in any letter case.
void _validate_acquired_lock(const nlohmann::json& lock, const std::string& project_id);

// Takes and validates the lock. A refused request fails with the client's
// last error, or "Lock request failed".
nlohmann::json _create_validated_lock(APIManager& api, const std::string& project_id, const std::string& message);

// Releases the lock: {"project_id", "unlocked": true, "message", "lock": the
// deleted lock}. A refused request fails with the client's last error, or
// "Unlock request failed".
nlohmann::ordered_json _unlock_project(APIManager& api, const std::string& project_id, const std::string& message);

// Whether an unlock failure means the lock was already gone.
bool _is_lock_not_found(const std::exception& error);

// Locks without a checkout: {"project_id", "locked": true, "lock", "latest":
// the latest-version state read before locking}.
nlohmann::ordered_json _lock_project(const SyncRuntime& runtime, const std::string& project_id,
                                     const std::string& message);

}  // namespace vyn_sync
