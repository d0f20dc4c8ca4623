// Taking and releasing a project's cloud lock for this client. The lock is
// taken under service "SYNC_CLIENT" and counts as ours only when this client
// holds it (see lock_ownership.hpp): the cloud answers a lock request on a
// locked project with the existing lock, and deletes a lock for whoever
// asks, so every take is checked after the answer and every release before
// the request. Locks taken without a checkout are recorded in the project
// database's plain locks so that this machine knows them later.
//
// Thread-safety: any thread; the API client and the database are shared and
// safe. Calls for one project must not overlap (the project manager
// serialises them per project).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "vyn_sync/api/api_manager.hpp"
#include "vyn_sync/engine/checkout/lock_ownership.hpp"
#include "vyn_sync/engine/cycle/sync_runtime.hpp"

namespace vyn_sync {

// Resource type of every lock this system creates or deletes.
inline constexpr const char* LOCK_RESOURCE_TYPE = "PROJECT";
// Service name under which this system takes project locks.
inline constexpr const char* LOCK_SERVICE = "SYNC_CLIENT";

// The lock this machine recorded for the project: the checkout's acquired
// lock, else the plain lock; absent without a database.
std::optional<nlohmann::json> _recorded_project_lock(const SyncRuntime& runtime, const std::string& project_id);

// The signed-in user and `project_id`, with what else is known.
LockEvidence _lock_evidence(APIManager& api, const std::string& project_id, std::optional<nlohmann::json> recorded_lock,
                            std::optional<nlohmann::json> lock_already_there);

// Fails with `already_locked_message` unless the evidence says the lock is ours.
void _validate_acquired_lock(const nlohmann::json& lock, const LockEvidence& evidence);

// Takes the lock and validates it. A refused request fails with the client's
// last error, or "Lock request failed".
nlohmann::json _create_validated_lock(APIManager& api, const std::string& message, const LockEvidence& evidence);

// The account no longer lists the project (access withdrawn, or deleted).
struct ProjectNotListed : std::runtime_error {
  explicit ProjectNotListed(const std::string& project_id) : std::runtime_error("Project not found: " + project_id) {}
};

// The project's lock as the cloud lists it now (absent when not locked).
// Fails with ProjectNotListed ("Project not found: <id>") when the account
// does not list it.
std::optional<nlohmann::json> _listed_project_lock(APIManager& api, const std::string& project_id);

// Who holds the project's lock right now, by the rule of lock_ownership.hpp
// with what this machine recorded. `live_lock` is absent when the project is
// not locked.
struct HeldLockCheck {
  std::optional<nlohmann::json> live_lock;
  LockHolder holder = LockHolder::us;

  bool held() const { return live_lock && holder == LockHolder::us; }
};
HeldLockCheck _check_held_project_lock(const SyncRuntime& runtime, const std::string& project_id);

// Fails unless this client holds the project's lock now: "The project's lock
// is gone: <id>" or "The project's lock is held by <holder>, not by this
// client". For work that must not go on without the lock.
void _require_held_project_lock(const SyncRuntime& runtime, const std::string& project_id);

// Releases the lock without any check: {"project_id", "unlocked": true,
// "message", "lock": the deleted lock}. A refused request fails with the
// client's last error, or "Unlock request failed". Callers that may meet a
// lock not their own use `_unlock_held_project`.
nlohmann::ordered_json _unlock_project(APIManager& api, const std::string& project_id, const std::string& message);

// The unlock command: releases the lock only when this client holds it
// (result as `_unlock_project`) and forgets a plain lock. Fails with "Lock
// not found" when the project is not locked and with the refusal text of
// `_require_held_project_lock` when another holds it; nothing is released then.
nlohmann::ordered_json _unlock_held_project(const SyncRuntime& runtime, const std::string& project_id,
                                            const std::string& message);

// Forgets the plain lock of the project, if the database keeps any.
void _forget_plain_lock(const SyncRuntime& runtime, const std::string& project_id);

// Whether an unlock failure means the lock was already gone.
bool _is_lock_not_found(const std::exception& error);

// The refusal text for a lock this client does not hold.
std::string _not_held_message(const nlohmann::json& lock, LockHolder holder);

// Locks without a checkout: {"project_id", "locked": true, "lock", "latest":
// the latest-version state read before locking}. The lock is recorded as a
// plain lock unless the project is checked out here (then it is the
// checkout's lock and stays the checkout's).
nlohmann::ordered_json _lock_project(const SyncRuntime& runtime, const std::string& project_id,
                                     const std::string& message);

}  // namespace vyn_sync
