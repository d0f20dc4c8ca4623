/*
 * Takes, checks and releases project locks in the cloud, and decides whether a live lock belongs
 * to this client. Taking a lock gathers evidence first (the signed-in user, the recorded lock, the
 * lock already listed), then asks for the lock and judges the answer against that evidence.
 * Releasing compares the listed lock with the recorded one before deleting it. The record comes
 * from the checkout if there is one, otherwise from the plain lock store, and it must outlive the
 * lock, since later releases are judged by it.
 */
#include "vyn_sync/engine/checkout/project_locks.hpp"

#include <stdexcept>

#include "vyn_sync/engine/checkout/project_latest_version.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

std::string last_error_or(const APIManager& api, const char* fallback) {
  std::string error = api.last_error();
  return error.empty() ? fallback : error;
}

// Null when there is no database or when it does not implement PlainLockStore; callers then skip
// saving, reading or forgetting plain locks.
PlainLockStore* plain_locks_of(const SyncRuntime& runtime) {
  return dynamic_cast<PlainLockStore*>(runtime.project_database.get());
}

// Records a lock taken without a checkout; when that fails the lock goes
// back, since an unrecorded lock could not be released from here later.
void remember_plain_lock(const SyncRuntime& runtime, const std::string& project_id, const nlohmann::json& lock,
                         const std::string& message) {
  PlainLockStore* store = plain_locks_of(runtime);
  if (!store) return;
  try {
    store->save_plain_lock(project_id, lock);
  } catch (...) {
    // A failing unlock is only logged here, so that the caller still gets the error of the failed
    // save.
    try {
      _unlock_project(*runtime.api_manager, project_id, message);
    } catch (const std::exception& error) {
      runtime.logger.error("Failed to release lock after plain lock record failure: %s", error.what());
    }
    throw;
  }
}

}  // namespace

std::optional<nlohmann::json> _recorded_project_lock(const SyncRuntime& runtime, const std::string& project_id) {
  if (!runtime.project_database) return std::nullopt;
  // A checkout's record wins outright: a plain lock still stored for the same project is not
  // looked at.
  if (auto checkout = runtime.project_database->get_checkout_state(project_id)) return checkout->acquired_lock;
  if (PlainLockStore* store = plain_locks_of(runtime)) return store->get_plain_lock(project_id);
  return std::nullopt;
}

LockEvidence _lock_evidence(APIManager& api, const std::string& project_id, std::optional<nlohmann::json> recorded_lock,
                            std::optional<nlohmann::json> lock_already_there) {
  // Build this before requesting a lock: a listing read afterwards would show the new lock as one
  // that was already there.
  return {project_id, signed_in_user_of(api.get_access_token()), std::move(recorded_lock),
          std::move(lock_already_there)};
}

void _validate_acquired_lock(const nlohmann::json& lock, const LockEvidence& evidence) {
  LockHolder holder = decide_lock_holder(lock, evidence);
  if (holder != LockHolder::us) throw std::runtime_error(already_locked_message(lock, holder));
}

nlohmann::json _create_validated_lock(APIManager& api, const std::string& message, const LockEvidence& evidence) {
  auto lock = api.create_lock(evidence.project_id, LOCK_SERVICE, message, std::nullopt, LOCK_RESOURCE_TYPE);
  if (!lock) throw std::runtime_error(last_error_or(api, "Lock request failed"));
  // A lock coming back is not yet success, as it may be judged to belong to another holder. In
  // that case this throws without releasing it.
  _validate_acquired_lock(*lock, evidence);
  return *lock;
}

std::optional<nlohmann::json> _listed_project_lock(APIManager& api, const std::string& project_id) {
  for (const auto& project : api.get_all_projects(std::nullopt))
    if (trim(project.id) == project_id) return project.lock;
  // Kept apart from the empty result, which means listed but unlocked: discarding a checkout
  // catches this type to clean up locally.
  throw ProjectNotListed(project_id);
}

HeldLockCheck _check_held_project_lock(const SyncRuntime& runtime, const std::string& project_id) {
  auto recorded = _recorded_project_lock(runtime, project_id);
  HeldLockCheck check;
  check.live_lock = _listed_project_lock(*runtime.api_manager, project_id);
  // The holder is not decided on this path, so callers test live_lock before relying on held() or
  // the holder.
  if (!check.live_lock) return check;
  // The live lock was there before this release asked: unless it is the
  // acquisition recorded here, nothing says it was taken from this machine.
  check.holder =
      decide_lock_holder(*check.live_lock, _lock_evidence(*runtime.api_manager, project_id, recorded, check.live_lock));
  return check;
}

std::string _not_held_message(const nlohmann::json& lock, LockHolder holder) {
  // Nobody takes a lock over from here: its holder releases it.
  const char* advice = holder == LockHolder::another_session
                           ? "Check the project in or discard it on the machine that holds the lock."
                           : "Only its holder can release it: ask them to check the project in or discard it.";
  return "The project's lock is held by " + lock_holder_text(lock, holder) + ", not by this client. " + advice;
}

void _require_held_project_lock(const SyncRuntime& runtime, const std::string& project_id) {
  HeldLockCheck check = _check_held_project_lock(runtime, project_id);
  if (!check.live_lock) throw std::runtime_error("The project's lock is gone: " + project_id);
  if (!check.held()) throw std::runtime_error(_not_held_message(*check.live_lock, check.holder));
}

// Deletes the lock without checking who holds it; callers establish that first, or have just taken
// the lock themselves.
nlohmann::ordered_json _unlock_project(APIManager& api, const std::string& project_id, const std::string& message) {
  auto lock = api.delete_lock(project_id, LOCK_RESOURCE_TYPE);
  if (!lock) throw std::runtime_error(last_error_or(api, "Unlock request failed"));
  return {{"project_id", project_id}, {"unlocked", true}, {"message", message}, {"lock", *lock}};
}

nlohmann::ordered_json _unlock_held_project(const SyncRuntime& runtime, const std::string& project_id,
                                            const std::string& message) {
  HeldLockCheck check = _check_held_project_lock(runtime, project_id);
  if (!check.live_lock) throw std::runtime_error("Lock not found");
  if (!check.held()) throw std::runtime_error(_not_held_message(*check.live_lock, check.holder));
  auto result = _unlock_project(*runtime.api_manager, project_id, message);
  // Comes after the unlock, which throws on failure: the record then stays as evidence for the
  // next attempt.
  _forget_plain_lock(runtime, project_id);
  return result;
}

void _forget_plain_lock(const SyncRuntime& runtime, const std::string& project_id) {
  if (PlainLockStore* store = plain_locks_of(runtime)) store->delete_plain_lock(project_id);
}

bool _is_lock_not_found(const std::exception& error) {
  // Matches part of the text in any letter case, so "Error: Lock not found (404)" counts, while
  // "The project's lock is gone" does not.
  return to_lower(trim(error.what())).find("lock not found") != std::string::npos;
}

nlohmann::ordered_json _lock_project(const SyncRuntime& runtime, const std::string& project_id,
                                     const std::string& message) {
  // Fetched before the lock is taken, so a failed version listing leaves no new lock behind.
  auto latest = _project_latest_version_state(runtime, project_id);
  APIManager& api = *runtime.api_manager;
  bool checked_out = runtime.project_database && runtime.project_database->get_checkout_state(project_id);
  auto evidence = _lock_evidence(api, project_id, _recorded_project_lock(runtime, project_id),
                                 _listed_project_lock(api, project_id));
  auto lock = _create_validated_lock(api, message, evidence);
  // With a checkout present no plain lock is stored, because lookups would read the checkout's
  // record anyway.
  if (!checked_out) remember_plain_lock(runtime, project_id, lock, message);
  return {{"project_id", project_id}, {"locked", true}, {"lock", lock}, {"latest", latest}};
}

}  // namespace vyn_sync
