#include "vyn_sync/engine/checkout/project_checkout.hpp"

#include <chrono>
#include <stdexcept>

#include "vyn_sync/engine/checkout/checkout_sources.hpp"
#include "vyn_sync/engine/checkout/checkout_views.hpp"
#include "vyn_sync/engine/checkout/project_latest_version.hpp"
#include "vyn_sync/engine/checkout/project_locks.hpp"
#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/time_text.hpp"

namespace vyn_sync {

namespace {

// ISO 8601 with "Z", microseconds left out when zero: how checkout records
// carry their times.
std::string checkout_time_text(std::chrono::system_clock::time_point time) {
  std::string text = utc_iso_text(time);
  text.erase(text.size() - 6);  // "+00:00"
  if (text.ends_with(".000000")) text.erase(text.size() - 7);
  return text + "Z";
}

// Makes sure every version is stored; returns the chosen version's location.
std::string store_all_versions(const SyncRuntime& runtime, const CheckoutTarget& target) {
  std::string chosen;
  auto claims = stored_location_claims(runtime);
  try {
    for (const auto& version : target.versions) {
      std::string location = _ensure_version_local(runtime, target.project, version, claims);
      if (version.id == target.version.id) chosen = location;
    }
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string("Project synchronization/download failed; the project was not locked: ") +
                             error.what());
  }
  return chosen;
}

ProjectCheckoutState make_sandbox(const SyncRuntime& runtime, const ProjectSandboxManager& sandboxes,
                                  const CheckoutTarget& target, const std::string& stored_location,
                                  const std::string& message) {
  const ProjectData& project = target.project;
  std::string source =
      _ensure_checkout_source_local(runtime, sandboxes.checkouts_dir(), project, target.version, stored_location);
  // A sync writing the stored file right now would hand the sandbox half a file.
  auto reading = hold_version_location(runtime, source);
  std::string created_at = checkout_time_text(std::chrono::system_clock::now());
  return sandboxes.create_checkout(project, target.version, source, message, created_at, project.ide,
                                   project.ide_version);
}

// Takes the lock into the checkout; the sandbox goes when that fails or
// the lock turns out to be someone else's.
nlohmann::json lock_for_checkout(const SyncRuntime& runtime, const ProjectSandboxManager& sandboxes,
                                 ProjectCheckoutState& checkout, const std::string& message,
                                 const LockEvidence& evidence) {
  try {
    auto lock = _create_validated_lock(*runtime.api_manager, message, evidence);
    checkout.acquired_lock = lock;
    return lock;
  } catch (...) {
    sandboxes.delete_checkout(checkout);
    throw;
  }
}

// Records the checkout; when that fails, the lock and the sandbox are given
// back so no lock is left without a record.
void record_checkout(const SyncRuntime& runtime, const ProjectSandboxManager& sandboxes,
                     const ProjectCheckoutState& checkout) {
  try {
    runtime.project_database->save_checkout_state(checkout);
  } catch (...) {
    try {
      _unlock_project(*runtime.api_manager, checkout.project_id, checkout.lock_message);
    } catch (const std::exception& error) {
      runtime.logger.error("Failed to release lock after checkout record failure: %s", error.what());
    }
    sandboxes.delete_checkout(checkout);
    throw;
  }
}

void forget_plain_lock_after_checkout(const SyncRuntime& runtime, const std::string& project_id) {
  try {
    _forget_plain_lock(runtime, project_id);
  } catch (const std::exception& error) {
    // Harmless: the checkout's lock is found first, and the next unlock or discard forgets it.
    runtime.logger.warning("Failed to forget the plain lock of checked-out project %s: %s", project_id, error.what());
  }
}

// Keeps the sandbox and record when the lock is not ours: they are the
// user's work under whatever lock they really hold.
nlohmann::ordered_json refused_discard(const std::string& project_id, const std::string& message,
                                       const HeldLockCheck& check) {
  return {{"project_id", project_id},
          {"unlocked", false},
          {"message", message},
          {"lock", *check.live_lock},
          {"discarded", false},
          {"already_unlocked", false},
          {"refused", _not_held_message(*check.live_lock, check.holder) + " The local checkout was kept."}};
}

// Releases the lock this client holds; a lock gone meanwhile counts as
// released, answered with a null "lock".
nlohmann::ordered_json release_for_discard(const SyncRuntime& runtime, const std::string& project_id,
                                           const std::string& message, const HeldLockCheck& check) {
  if (check.live_lock) {
    try {
      return _unlock_project(*runtime.api_manager, project_id, message);
    } catch (const std::exception& error) {
      if (!_is_lock_not_found(error)) throw;
    }
  }
  runtime.logger.warning("Backend lock was already absent while discarding checkout: %s", project_id);
  return {{"project_id", project_id}, {"unlocked", true}, {"message", message}, {"lock", nullptr}};
}

}  // namespace

CheckoutTarget _find_checkout_target(APIManager& api, const std::string& project_id, const std::string& version_id) {
  CheckoutTarget target;
  bool found = false;
  for (auto& project : api.get_all_projects(std::nullopt)) {
    if (trim(project.id) != project_id) continue;
    target.project = std::move(project);
    found = true;
    break;
  }
  if (!found) throw std::runtime_error("Project not found: " + project_id);
  target.versions = api.get_all_versions(project_id, std::string());
  if (target.versions.empty()) throw std::runtime_error("Project has no versions: " + project_id);
  std::string wanted = trim(version_id);
  if (wanted.empty()) {
    target.version = *_newest_version(target.versions);
    return target;
  }
  for (const auto& version : target.versions) {
    if (trim(version.id) != wanted) continue;
    target.version = version;
    return target;
  }
  throw std::runtime_error("Project version not found: " + version_id);
}

nlohmann::ordered_json _checkout_project(const SyncRuntime& runtime, const ProjectSandboxManager& sandboxes,
                                         const std::string& project_id, const std::string& version_id,
                                         const std::string& message) {
  if (runtime.project_database->get_checkout_state(project_id))
    throw std::runtime_error("Project is already checked out: " + project_id);
  CheckoutTarget target = _find_checkout_target(*runtime.api_manager, project_id, version_id);
  // With no checkout yet, the lock recorded here can only be a plain one.
  auto evidence = _lock_evidence(*runtime.api_manager, project_id, _recorded_project_lock(runtime, project_id),
                                 target.project.lock);
  // A lock already held elsewhere refuses now, before every version is downloaded.
  if (target.project.lock) _validate_acquired_lock(*target.project.lock, evidence);
  std::string stored_location = store_all_versions(runtime, target);
  ProjectCheckoutState checkout = make_sandbox(runtime, sandboxes, target, stored_location, message);
  auto lock = lock_for_checkout(runtime, sandboxes, checkout, message, evidence);
  record_checkout(runtime, sandboxes, checkout);
  // The checkout's record now carries the lock.
  forget_plain_lock_after_checkout(runtime, project_id);
  runtime.logger.info("Checked out project %s version %s into %s", project_id, checkout.base_version,
                      checkout.sandbox_root);
  return {{"project_id", project_id}, {"checked_out", true}, {"checkout", _checkout_payload(checkout)}, {"lock", lock}};
}

namespace {

// The account no longer sees the project, so no lock of it can be checked or
// released from here; the local checkout is still the user's to throw away.
nlohmann::ordered_json discard_unlisted(const SyncRuntime& runtime, const ProjectSandboxManager& sandboxes,
                                        const std::string& project_id, const std::string& message,
                                        const ProjectCheckoutState& checkout) {
  runtime.logger.warning(
      "Discarding checkout of project %s, which the account no longer lists; its lock is left as it is", project_id);
  sandboxes.delete_checkout(checkout);
  runtime.project_database->delete_checkout_state(project_id);
  _forget_plain_lock(runtime, project_id);
  return {{"project_id", project_id},
          {"unlocked", false},
          {"message", message},
          {"lock", nullptr},
          {"discarded", true},
          {"already_unlocked", false},
          {"note",
           "The account no longer lists this project: the local checkout was removed, and any cloud lock on it "
           "is left for whoever can still see the project."}};
}

}  // namespace

nlohmann::ordered_json _discard_checkout(const SyncRuntime& runtime, const ProjectSandboxManager& sandboxes,
                                         const std::string& project_id, const std::string& message) {
  auto checkout = runtime.project_database ? runtime.project_database->get_checkout_state(project_id) : std::nullopt;
  HeldLockCheck check;
  try {
    check = _check_held_project_lock(runtime, project_id);
  } catch (const ProjectNotListed&) {
    if (!checkout) throw;
    return discard_unlisted(runtime, sandboxes, project_id, message, *checkout);
  }
  if (check.live_lock && !check.held()) {
    runtime.logger.warning("Discard of project %s refused: its lock is held by %s", project_id,
                           lock_holder_text(*check.live_lock, check.holder));
    return refused_discard(project_id, message, check);
  }
  auto result = release_for_discard(runtime, project_id, message, check);
  bool already_unlocked = result["lock"].is_null();
  _forget_plain_lock(runtime, project_id);
  if (checkout) {
    sandboxes.delete_checkout(*checkout);
    runtime.project_database->delete_checkout_state(project_id);
  }
  result["discarded"] = checkout.has_value();
  result["already_unlocked"] = already_unlocked;
  return result;
}

}  // namespace vyn_sync
