#include "vyn_sync/engine/checkout/lock_ownership.hpp"

#include <algorithm>

#include "vyn_sync/auth/jwt_payload.hpp"
#include "vyn_sync/database/project_types.hpp"
#include "vyn_sync/engine/checkout/project_locks.hpp"
#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

constexpr const char* USER_CLAIMS[] = {"custom:userId", "sub", "cognito:username", "username", "email"};

std::string field(const nlohmann::json& lock, std::string_view key) {
  return lock.is_object() ? trim(json_field_text(lock, key)) : std::string();
}

// The user a lock belongs to: its owner, else whoever created it.
std::string lock_user(const nlohmann::json& lock) {
  std::string owner = field(lock, "ownerId");
  return owner.empty() ? field(lock, "creationUserId") : owner;
}

// Whether two locks are one acquisition, without asking either to be
// complete: a lock listed before the request and the one the request
// answered are compared field by field, whatever the cloud filled in.
bool same_acquisition(const nlohmann::json& before, const nlohmann::json& after) {
  return std::all_of(std::begin(LOCK_IDENTITY_FIELDS), std::end(LOCK_IDENTITY_FIELDS),
                     [&](std::string_view key) { return field(before, key) == field(after, key); });
}

}  // namespace

bool SignedInUser::is(const std::string& user_id) const {
  return std::find(ids.begin(), ids.end(), user_id) != ids.end();
}

SignedInUser signed_in_user_of(const std::string& id_token) {
  SignedInUser user;
  auto payload = extract_jwt_payload(id_token);
  for (const char* claim : USER_CLAIMS) {
    std::string id = field(payload, claim);
    if (!id.empty() && !user.is(id)) user.ids.push_back(id);
  }
  return user;
}

LockHolder decide_lock_holder(const nlohmann::json& lock, const LockEvidence& evidence) {
  if (field(lock, "resourceId") != evidence.project_id) return LockHolder::another_resource;
  if (!iequals(field(lock, "service"), LOCK_SERVICE)) return LockHolder::another_service;
  std::string user = lock_user(lock);
  if (!user.empty() && !evidence.user.ids.empty() && !evidence.user.is(user)) return LockHolder::another_user;
  bool made_for_this_request = !evidence.lock_already_there || !same_acquisition(*evidence.lock_already_there, lock);
  if (made_for_this_request) return LockHolder::us;
  if (evidence.recorded_lock && lock_payloads_match(*evidence.recorded_lock, lock)) return LockHolder::us;
  // "You, elsewhere" only when the lock is known to name the signed-in user.
  return !user.empty() && evidence.user.is(user) ? LockHolder::another_session : LockHolder::another_user;
}

std::string lock_holder_text(const nlohmann::json& lock, LockHolder holder) {
  std::string service = field(lock, "service");
  std::string text = service.empty() ? std::string("another service") : service;
  std::string user = lock_user(lock);
  if (holder == LockHolder::another_session)
    text +=
        " for you" + (user.empty() ? std::string() : " (" + user + ")") + " on another machine or in another session";
  else if (!user.empty())
    text += " for user " + user;
  std::string message = field(lock, "message");
  if (!message.empty()) text += " (" + message + ")";
  return text;
}

std::string already_locked_message(const nlohmann::json& lock, LockHolder holder) {
  return "Project is already locked by " + lock_holder_text(lock, holder);
}

}  // namespace vyn_sync
