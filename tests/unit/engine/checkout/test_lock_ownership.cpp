// Whose lock it is: the ownership rule as a table of locks and evidence, the
// signed-in user read from the token, and the holder named in messages.
#include "vyn_sync/engine/checkout/lock_ownership.hpp"

#include <gtest/gtest.h>

#include "support/jwt_fixture.hpp"

namespace vyn_sync {
namespace {

using nlohmann::json;

// The same user goes into both the owner and the creator field, so a lock built here names one
// person only. The timestamp is the field that sets two acquisitions by that person apart.
json lock_of(const std::string& user, const std::string& service = "SYNC_CLIENT",
             const std::string& created = "2026-01-01T10:00:00Z", const std::string& project = "p1") {
  return {{"resourceId", project},  {"service", service},           {"ownerId", user},
          {"creationUserId", user}, {"creationTimestamp", created}, {"message", "editing"}};
}

// Two ids because a lock may name its owner by either one: the email case below matches the second
// entry, the others the first.
const SignedInUser ME{{"me-id", "me@example.com"}};

TEST(LockOwnership, DecidesWhoHoldsTheLock) {
  const json mine = lock_of("me-id");
  // Equal to `mine` except for a creation time one hour later, which makes it a second acquisition
  // by the same user.
  const json mine_later = lock_of("me-id", "SYNC_CLIENT", "2026-01-01T11:00:00Z");
  // `recorded` is the lock this client noted when it acquired it, `already_there` the one seen
  // before the current attempt. The user alone can't settle ownership, since the same person may
  // hold a lock from another machine.
  struct Case {
    const char* name;
    json lock;
    SignedInUser user;
    std::optional<json> recorded;
    std::optional<json> already_there;
    LockHolder expected;
  };
  const Case cases[] = {
      {"fresh lock of mine", mine, ME, std::nullopt, std::nullopt, LockHolder::us},
      {"service in another letter case", lock_of("me-id", "sync_client"), ME, std::nullopt, std::nullopt,
       LockHolder::us},
      {"named by my email", lock_of("me@example.com"), ME, std::nullopt, std::nullopt, LockHolder::us},
      {"another project's lock", lock_of("me-id", "SYNC_CLIENT", "t", "p2"), ME, std::nullopt, std::nullopt,
       LockHolder::another_resource},
      {"another service, even for me", lock_of("me-id", "WEB_EDITOR"), ME, std::nullopt, std::nullopt,
       LockHolder::another_service},
      {"colleague under this service", lock_of("colleague"), ME, std::nullopt, std::nullopt, LockHolder::another_user},
      {"colleague although recorded here", lock_of("colleague"), ME, lock_of("colleague"), std::nullopt,
       LockHolder::another_user},
      {"the acquisition recorded here", mine, ME, mine, mine, LockHolder::us},
      {"mine, but not the recorded acquisition", mine_later, ME, mine, mine_later, LockHolder::another_session},
      {"fresh lock beside a stale record", mine_later, ME, mine, std::nullopt, LockHolder::us},
      {"mine, already there, nothing recorded", mine, ME, std::nullopt, mine, LockHolder::another_session},
      {"a lock that replaced the one seen before", mine_later, ME, std::nullopt, mine, LockHolder::us},
      {"incomplete recorded lock never matches", mine, ME, json{{"resourceId", "p1"}, {"service", "SYNC_CLIENT"}}, mine,
       LockHolder::another_session},
      // Without a readable token only the acquisition tells.
      {"unknown user, fresh lock", lock_of("colleague"), SignedInUser{}, std::nullopt, std::nullopt, LockHolder::us},
      {"unknown user, lock already there", lock_of("colleague"), SignedInUser{}, std::nullopt, lock_of("colleague"),
       LockHolder::another_user},
      {"lock naming nobody, already there", json{{"resourceId", "p1"}, {"service", "SYNC_CLIENT"}}, ME, std::nullopt,
       json{{"resourceId", "p1"}, {"service", "SYNC_CLIENT"}}, LockHolder::another_user},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Take `mine_later` with `mine` recorded: if `mine_later` was already there, it is neither
    // fresh nor the recorded acquisition, so another session holds it. With nothing there before,
    // the same lock is fresh and ours, and the stale record doesn't count against it.
    EXPECT_EQ(decide_lock_holder(test.lock, {"p1", test.user, test.recorded, test.already_there}), test.expected);
  }
}

TEST(LockOwnership, ReadsTheSignedInUserFromTheTokenClaims) {
  // Padding and a repeated value are deliberate: " sub-1 " must come out trimmed, and user-1,
  // present in two claims, must be listed once. The tenant claim identifies no user and has to
  // stay out.
  auto token = test_support::jwt({{"sub", " sub-1 "},
                                  {"custom:userId", "user-1"},
                                  {"cognito:username", "user-1"},
                                  {"email", "a@example.com"},
                                  {"custom:tenantId", "tenant-1"}});
  EXPECT_EQ(signed_in_user_of(token).ids, (std::vector<std::string>{"user-1", "sub-1", "a@example.com"}));
  // An unreadable token yields an empty id list, not an exception. That is the unknown user of the
  // ownership table, where only the acquisition decides.
  EXPECT_TRUE(signed_in_user_of("not a token").ids.empty());
}

TEST(LockOwnership, NamesTheHolderInTheMessage) {
  EXPECT_EQ(already_locked_message(lock_of("colleague"), LockHolder::another_user),
            "Project is already locked by SYNC_CLIENT for user colleague (editing)");
  EXPECT_EQ(already_locked_message(lock_of("me-id"), LockHolder::another_session),
            "Project is already locked by SYNC_CLIENT for you (me-id) on another machine or in another session "
            "(editing)");
  // With no service in the lock the text falls back to "another service", and with no message the
  // parentheses are dropped.
  EXPECT_EQ(already_locked_message(json{{"resourceId", "p1"}}, LockHolder::another_service),
            "Project is already locked by another service");
}

}  // namespace
}  // namespace vyn_sync
