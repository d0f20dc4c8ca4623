/*
 * Checks the plain value types and decision functions of the project layer, with no database or
 * network involved. The request inputs are turned into JSON and compared as text, so key order
 * counts as well as content. The lock tests start from one complete lock, full_lock, and derive
 * each variation through with. The same two helpers feed the table for the checkout buttons, whose
 * answer depends on how the saved lock compares with the live one.
 */
#include "vyn_sync/database/project_types.hpp"

#include <gtest/gtest.h>

namespace vyn_sync {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(ProjectVersionSource, WireTextsRoundTripAndUnknownTextIsRejected) {
  EXPECT_EQ(project_version_source_text(DEFAULT_PROJECT_VERSION_SOURCE), "UPLOAD");
  for (auto text : {"UPLOAD", "IDEAAS", "LOCAL_CLIENT", "PROJECT_GSD_IMPORT", "PROJECT_MERGE",
                    "PROJECT_LIBRARY_UPGRADE", "PROJECT_BACKUP", "PROJECT_UPDATE_OPC_UA_INTERFACE", "GIT"}) {
    // Each text goes to the enum and back, so a value that one of the two functions knows and the
    // other misses or spells differently fails here.
    auto source = project_version_source_from_text(text);
    ASSERT_TRUE(source.has_value()) << text;
    EXPECT_EQ(project_version_source_text(*source), text);
  }
  // Matching is case-sensitive, and an empty text yields no value rather than the default source.
  EXPECT_FALSE(project_version_source_from_text("upload").has_value());
  EXPECT_FALSE(project_version_source_from_text("").has_value());
}

TEST(CreateProjectVersionInput, OnlyAbsenceDropsAKeyAndKeysKeepTheirOrder) {
  struct Case {
    const char* name;
    CreateProjectVersionInput input;
    const char* expected;
  };
  // An unset optional leaves its key out, while a set but empty value is sent: commit_message ""
  // gives "commitMessage":"" and parts 0 gives "parts":0. The source has a default, so it appears
  // even in the first case. The last file size does not fit in 32 bits.
  const Case cases[] = {
      {"file name only", {.file_name = "a.zip"}, R"({"source":"UPLOAD","fileName":"a.zip"})"},
      {"empty message and zero parts are sent",
       {.file_name = "a.zip", .commit_message = "", .parts = 0},
       R"({"source":"UPLOAD","fileName":"a.zip","commitMessage":"","parts":0})"},
      {"everything",
       {.file_name = "b.zip",
        .source = ProjectVersionSource::LOCAL_CLIENT,
        .commit_message = "msg",
        .commit_id = "c1",
        .parts = 3,
        .file_size = 5'000'000'000},
       R"({"source":"LOCAL_CLIENT","fileName":"b.zip","commitMessage":"msg","commitId":"c1","parts":3,"fileSize":5000000000})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.input.to_graphql_input().dump(), c.expected) << c.name;
  }
}

TEST(CompleteMultipartUploadInput, MapsPartsInGivenOrder) {
  // Part 2 stands before part 1 on purpose: the mapping must pass the list through as given and
  // not sort it by number.
  CompleteMultipartUploadInput input{.parts = {{.part_number = 2, .etag = "e2"}, {.part_number = 1, .etag = "e1"}},
                                     .file_name = "p.zip"};
  EXPECT_EQ(input.to_graphql_input().dump(),
            R"({"parts":[{"partNumber":2,"etag":"e2"},{"partNumber":1,"etag":"e1"}],"fileName":"p.zip"})");
  // Callers that build their variables as plain json can take the result as it is.
  json variables = {{"input", input.to_graphql_input()}};
  EXPECT_EQ(variables["input"]["parts"][1]["etag"], "e1");
}

TEST(APIRequestData, BodyIsNeverAbsent) {
  EXPECT_EQ(APIRequestData("https://x/y", "", "").body, json::object());
  // A null body also becomes an empty object, so code that reads the body can treat it as a map in
  // each of these cases.
  EXPECT_EQ(APIRequestData("https://x/y", "", "", nullptr).body, json::object());
  EXPECT_EQ(APIRequestData().body, json::object());
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(APIRequestData("/rel", "t", "https://h", {{"k", 1}}).body, (json{{"k", 1}}));
}

json full_lock() {
  return {{"resourceId", "p1"},
          {"ownerId", "o1"},
          {"service", "SYNC_CLIENT"},
          {"creationUserId", "u1"},
          {"creationTimestamp", "2024-01-01T00:00:00Z"},
          {"message", "mine"}};
}

// The lock is taken by value, so the caller's copy stays unchanged. Passing null (nullptr or
// json()) removes the key, so a case that needs a key present but blank passes an empty string
// instead.
json with(json lock, const std::string& key, json value) {
  if (value.is_null())
    lock.erase(key);
  else
    lock[key] = std::move(value);
  return lock;
}

TEST(LockPayloadsMatch, Table) {
  struct Case {
    const char* name;
    json saved;
    json live;
    bool expected;
  };
  // Two locks match when resource, service, creator and timestamp are filled in on the saved side
  // and equal on both after trimming. Two locks that both lack a timestamp therefore do not match.
  // The owner may be missing, but then it must be missing or blank on both sides, and the message
  // plays no part. Values are compared as text, so the number 17 equals "17".
  const Case cases[] = {
      {"identical", full_lock(), full_lock(), true},
      {"only message differs", full_lock(), with(full_lock(), "message", "theirs"), true},
      {"surrounding whitespace", with(full_lock(), "service", "  SYNC_CLIENT\t"),
       with(full_lock(), "resourceId", " p1 "), true},
      {"different creator", full_lock(), with(full_lock(), "creationUserId", "u2"), false},
      {"different timestamp", full_lock(), with(full_lock(), "creationTimestamp", "2024-01-02T00:00:00Z"), false},
      {"saved without timestamp", with(full_lock(), "creationTimestamp", nullptr),
       with(full_lock(), "creationTimestamp", nullptr), false},
      {"saved timestamp blank", with(full_lock(), "creationTimestamp", "  "),
       with(full_lock(), "creationTimestamp", "  "), false},
      {"saved without resource", with(full_lock(), "resourceId", nullptr), full_lock(), false},
      {"saved without service", with(full_lock(), "service", ""), full_lock(), false},
      {"saved without creator", with(full_lock(), "creationUserId", json()), full_lock(), false},
      {"owner missing on both", with(full_lock(), "ownerId", nullptr), with(full_lock(), "ownerId", nullptr), true},
      {"owner missing vs null", with(full_lock(), "ownerId", nullptr), with(full_lock(), "ownerId", ""), true},
      {"owner missing vs present", with(full_lock(), "ownerId", nullptr), full_lock(), false},
      {"number compared as text", with(full_lock(), "creationTimestamp", 17),
       with(full_lock(), "creationTimestamp", "17"), true},
      {"saved absent", nullptr, full_lock(), false},
      {"live absent", full_lock(), nullptr, false},
      {"saved not a map", "lock", full_lock(), false},
      {"live not a map", full_lock(), json::array({full_lock()}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lock_payloads_match(c.saved, c.live), c.expected) << c.name;
  }
}

TEST(ProjectCheckoutActionState, Table) {
  const json checkout = {{"project_id", "p1"}, {"acquired_lock", full_lock()}};
  // Differs from the saved lock in its creator alone, which is enough to make it someone else's.
  const json other_lock = with(full_lock(), "creationUserId", "someone-else");
  struct Case {
    const char* name;
    bool has_entry;
    json checkout;
    json live_lock;
    bool can_checkout, can_checkin, can_discard;
  };
  // Checkout needs a known project with neither a saved checkout nor a live lock. Checkin needs a
  // saved lock that matches the live one. Discard is allowed in that case and also when the live
  // lock has gone, so that a checkout left behind can be cleared. A checkout without a saved lock
  // cannot prove that the live lock is its own, so it permits nothing.
  const Case cases[] = {
      {"unknown project", false, checkout, full_lock(), false, false, false},
      {"unknown and free", false, nullptr, nullptr, false, false, false},
      {"free", true, nullptr, nullptr, true, false, false},
      {"locked elsewhere, not ours", true, nullptr, other_lock, false, false, false},
      {"checked out, lock gone", true, checkout, nullptr, false, false, true},
      {"checked out, we hold the lock", true, checkout, full_lock(), false, true, true},
      {"checked out, someone else's lock", true, checkout, other_lock, false, false, false},
      {"checkout without saved lock, locked", true, json{{"project_id", "p1"}}, full_lock(), false, false, false},
  };
  for (const auto& c : cases) {
    auto state = project_checkout_action_state(c.has_entry, c.checkout, c.live_lock);
    // Both sides are dumped from ordered JSON, so the order of the three keys is checked along
    // with their values.
    ordered_json expected;
    expected["can_checkout"] = c.can_checkout;
    expected["can_checkin"] = c.can_checkin;
    expected["can_discard"] = c.can_discard;
    EXPECT_EQ(state.dump(), expected.dump()) << c.name;
  }
}

TEST(Records, AreComparableValues) {
  Group child{.group_id = "g2", .name = "Child", .parent_group_id = "g1"};
  Group root{.group_id = "g1", .name = "Root", .full_paths = {"/Root"}, .sub_groups = {child}};
  Group copy = root;
  EXPECT_EQ(copy, root);
  // Subgroups are held by value, so renaming the child in the copy must leave the child in root
  // alone.
  copy.sub_groups[0].name = "Renamed";
  EXPECT_NE(copy, root);
  EXPECT_EQ(root.sub_groups[0].name, "Child");

  ProjectCheckoutState state;
  state.project_id = "p1";
  EXPECT_FALSE(state.acquired_lock.has_value());
  auto locked = state;
  locked.acquired_lock = json::object();
  EXPECT_NE(locked, state) << "an empty lock map is not the same as no lock";
}

}  // namespace
}  // namespace vyn_sync
