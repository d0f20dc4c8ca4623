// Whether a project lock the cloud shows us is held by this client: by the
// signed-in user, under this client's service, and as the very acquisition
// this machine made and recorded. The cloud answers a lock request on a
// locked project with the existing lock and deletes a lock for whoever asks,
// so without this test a colleague's lock would count as ours: a checkout
// would succeed on top of it and a discard would delete it.
//
// The rule, in order (the first that applies decides):
// 1. a lock of another resource, or of another service, is not ours;
// 2. a lock naming a user ("ownerId", else "creationUserId") who is none of
//    the signed-in user's ids is another user's (skipped when either side
//    names nobody: then only the acquisition tells);
// 3. a lock that was not there before we asked was made for our request:
//    ours;
// 4. a lock that was already there is ours exactly when it is the
//    acquisition recorded here (the checkout's acquired lock, or a plain
//    lock taken on this machine; `lock_payloads_match`); any other is the
//    same user's from another machine or an earlier session (when the lock
//    names the signed-in user; else simply another's): not ours.
//    A record left over from a lock long gone therefore never matters.
//
// Nobody takes over a lock through this client: the holder releases it (a
// check-in or discard where it was taken, or the tool that took it).
//
// Thread-safety: pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vyn_sync {

// Who is signed in, as the cloud may name that user in a lock: the id
// token's "custom:userId", "sub", "cognito:username", "username" and
// "email" claims that are present, trimmed. Empty when the token cannot be
// read (then rule 2 is skipped).
struct SignedInUser {
  std::vector<std::string> ids;

  bool is(const std::string& user_id) const;
};

// Reads the claims of the bearer token without checking its signature: the
// cloud checks the token on every request; here the claims only say which
// names to compare with the lock's.
SignedInUser signed_in_user_of(const std::string& id_token);

// What is known about a lock besides the lock itself.
struct LockEvidence {
  std::string project_id;
  SignedInUser user;
  // The acquisition this machine recorded for the project, if any.
  std::optional<nlohmann::json> recorded_lock;
  // The project's lock before this operation asked for one (null when the
  // project was not locked then). A release passes the live lock itself:
  // it was there before the release asked.
  std::optional<nlohmann::json> lock_already_there;
};

enum class LockHolder {
  us,
  another_resource,  // the answer names another resource
  another_service,
  another_user,     // or a holder that cannot be told from another user
  another_session,  // the signed-in user, from another machine or a session not recorded here
};

LockHolder decide_lock_holder(const nlohmann::json& lock, const LockEvidence& evidence);

// Whose lock it is, for messages: "<service or "another service">", then
// " for user <user>" when the lock names one ("for you (<user>) on another
// machine or in another session" for the same user's other acquisition),
// then " (<message>)" when it has one.
std::string lock_holder_text(const nlohmann::json& lock, LockHolder holder);

// "Project is already locked by " + the holder text.
std::string already_locked_message(const nlohmann::json& lock, LockHolder holder);

}  // namespace vyn_sync
