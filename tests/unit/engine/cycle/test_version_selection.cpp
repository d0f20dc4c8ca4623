/*
 * Checks how a version policy narrows one shared list of project versions, and how rows of stored
 * version metadata become a look-up by id. The selection tests run the same six versions through
 * different policies and compare the chosen ids as one joined string, so a change of order fails
 * as surely as a wrong choice. One of them takes its policy from a settings store after a save and
 * load, which ties the stored count to the selection.
 */
#include "vyn_sync/engine/cycle/version_selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_credential_store.hpp"
#include "support/sync_engine_fixtures.hpp"
#include "vyn_sync/config/store.hpp"

namespace vyn_sync {
namespace {

using test_support::LogCapture;
using test_support::make_version;
using test_support::TempDir;

// Joins ids in the order given, for example "b,c,e", so a single comparison covers both membership
// and order. An empty choice gives an empty string.
std::string ids_of(const std::vector<ProjectVersion>& versions) {
  std::string ids;
  for (const auto& version : versions) ids += (ids.empty() ? "" : ",") + version.id;
  return ids;
}

// Listing order a..f; "e" and "b" share a time, "f" has an unparsable one.
const std::vector<ProjectVersion> LISTED = {
    make_version("a", "1", "2024-01-01T10:00:00Z"),     make_version("b", "2", "2024-03-01T10:00:00Z"),
    make_version("c", "3", "2024-02-01T10:00:00.000Z"), make_version("d", "4", "2024-01-15T10:00:00+00:00"),
    make_version("e", "5", "2024-03-01T10:00:00Z"),     make_version("f", "6", "2024-02-30T10:00:00Z"),
};

TEST(SelectVersionsForPolicy, ChoosesByPolicy) {
  struct Case {
    VersionPolicy policy;
    std::string expected;
  };
  // last_n answers newest first, while the time policy keeps listing order, hence "b,c,e" although
  // "c" is older than "e". A count of 0 or -4 still chooses one version. 11:00+01:00 is the same
  // instant as 10:00Z, so "c" sits exactly on the threshold and stays; one millisecond later it
  // drops out.
  const std::vector<Case> cases = {
      {{.version_policy = "all"}, "a,b,c,d,e,f"},
      {{.version_policy = "newest"}, "a,b,c,d,e,f"},                  // unknown policies choose every version
      {{.version_policy = "last_n", .last_n_versions = 2}, "b,e"},    // equal times keep listing order
      {{.version_policy = "last_n", .last_n_versions = 3}, "b,e,f"},  // compared as text, "2024-02-30" included
      {{.version_policy = "last_n", .last_n_versions = 0}, "b"},
      {{.version_policy = "last_n", .last_n_versions = -4}, "b"},
      {{.version_policy = "last_n", .last_n_versions = 10}, "b,e,f,c,d,a"},
      // The threshold itself is chosen; "f" cannot be read as a time and is dropped.
      {{.version_policy = "updated_after_time", .updated_after_time_utc = "2024-02-01T10:00:00Z"}, "b,c,e"},
      {{.version_policy = "updated_after_time", .updated_after_time_utc = "2024-02-01T11:00:00+01:00"}, "b,c,e"},
      {{.version_policy = "updated_after_time", .updated_after_time_utc = "2024-02-01T10:00:00.001Z"}, "b,e"},
      {{.version_policy = "updated_after_time", .updated_after_time_utc = "2030-01-01"}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids_of(_select_versions_for_policy(LISTED, c.policy, OptionalLogger())), c.expected)
        << c.policy.version_policy << " " << c.policy.last_n_versions << " " << c.policy.updated_after_time_utc;
}

// A bad threshold widens the choice to the whole listing instead of emptying it, and the warning
// quotes the text that could not be read.
TEST(SelectVersionsForPolicy, AnUnreadableThresholdWarnsAndChoosesEveryVersion) {
  TempDir temp;
  LogCapture log(temp.path());
  VersionPolicy policy{.version_policy = "updated_after_time", .updated_after_time_utc = "last tuesday"};
  EXPECT_EQ(ids_of(_select_versions_for_policy(LISTED, policy, OptionalLogger(log.logger()))), "a,b,c,d,e,f");
  auto messages = log.messages();
  EXPECT_NE(
      test_support::find_message(
          messages, "Invalid updated_after_time_utc for version policy; falling back to all versions: last tuesday"),
      -1);
}

// The store and the engine share one policy record, so a saved count beyond
// the range of int reaches the selection unchanged.
TEST(SelectVersionsForPolicy, AppliesThePolicyTheSettingsStoreSaved) {
  TempDir temp;
  YamlSettingsStore store{
      SettingsStoreOptions{.credential_store = std::make_shared<test_support::MemoryCredentialStore>(),
                           .service_paths = ServicePaths::from_base_dir(temp.path())}};
  // 4294967297 is 2^32 + 1. Cut down to 32 bits it would become 1 and choose just "b", so the full
  // list shows that the count stayed wide.
  const std::vector<std::pair<long long, std::string>> cases = {{2, "b,e"}, {4294967297LL, "b,e,f,c,d,a"}};
  for (const auto& [count, expected] : cases) {
    store.save_version_policy(VERSION_POLICY_LAST_N, count);
    EXPECT_EQ(ids_of(_select_versions_for_policy(LISTED, store.load_version_policy(), OptionalLogger())), expected)
        << count;
  }
}

TEST(StoredVersionMetadata, KeysTrimmedIdsAndSkipsRowsWithoutOne) {
  std::vector<nlohmann::ordered_json> rows = {
      {{"version_id", " v1 "}, {"updated_time", " t1 "}, {"location", " /a/b "}},
      {{"version_id", "  "}, {"updated_time", "t2"}, {"location", "/c"}},
      {{"version_id", "v3"}, {"updated_time", nullptr}, {"location", "/d"}},
  };
  auto stored = stored_version_metadata(rows);
  // Three rows give two entries, because the id of the second is blank after trimming. A null time
  // does not cost a row its place: "v3" stays, with an empty time.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored["v1"].updated_time, "t1");
  EXPECT_EQ(stored["v1"].location, "/a/b");
  EXPECT_EQ(stored["v3"].updated_time, "");
}

}  // namespace
}  // namespace vyn_sync
