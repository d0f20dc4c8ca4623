// The maps of the service's events as front ends read them: which outcome a
// finished project gets, and what a lock event of the cloud says.
#include "vyn_sync/service/core/service_events.hpp"

#include <gtest/gtest.h>

namespace vyn_sync {
namespace {

// A failure outranks any download: 3 done with 1 failed is "failed", not "downloaded". Only 0 done
// and 0 failed gives "up_to_date".
TEST(ServiceEvents, AFinishedProjectsOutcomeSaysWhetherAnythingFailed) {
  struct Case {
    std::int64_t done, failed;
    const char* outcome;
  };
  for (const Case& c :
       {Case{2, 0, "downloaded"}, Case{0, 0, "up_to_date"}, Case{3, 1, "failed"}, Case{0, 2, "failed"}}) {
    ProjectTransfer project{.project_id = "p1",
                            .project_name = "Press Line",
                            .index = 1,
                            .total = 2,
                            .versions_done = c.done,
                            .versions_failed = c.failed};
    auto data = service_events::project_finished(project);
    EXPECT_EQ(data["outcome"], c.outcome) << c.done << " done, " << c.failed << " failed";
    // The counts travel beside the outcome, so a front end reading "failed" for 3 done and 1
    // failed can still show the 3 that arrived.
    EXPECT_EQ(data["downloaded"], c.done);
    EXPECT_EQ(data["failed"], c.failed);
  }
}

// The asset id is trimmed (" prj-1 " becomes "prj-1") and the operation type matches in either
// letter case. An unlock leaves the holder empty although its event carries a user id.
TEST(ServiceEvents, ALockEventTellsTheProjectWhetherItIsLockedAndByWhom) {
  struct Case {
    nlohmann::json event;
    const char* expected;
  };
  const Case cases[] = {
      {{{"asset_id", " prj-1 "}, {"operation_type", "ASSET_LOCKED"}, {"user_id", "user-2"}},
       R"({"project_id":"prj-1","locked":true,"holder":"user-2"})"},
      {{{"asset_id", "prj-1"}, {"operation_type", "asset_unlocked"}, {"user_id", "user-2"}},
       R"({"project_id":"prj-1","locked":false,"holder":""})"},
      // Fields of the wrong kind are read as absent, never thrown on.
      {{{"asset_id", 7}, {"operation_type", "ASSET_LOCKED"}, {"user_id", nullptr}},
       R"({"project_id":"","locked":true,"holder":""})"},
  };
  // Comparing the dumped text pins the order of the keys as well as their values.
  for (const auto& c : cases) EXPECT_EQ(service_events::lock_changed(c.event).dump(), c.expected);
}

TEST(ServiceEvents, ACheckInNamesTheNewVersionAndSyncFinishedCopiesTheRecordsCounts) {
  nlohmann::ordered_json answer = {{"checkout", {{"project_name", "Press Line"}}}, {"upload", {{"version_id", "v-9"}}}};
  // The id is trimmed, the name comes from the "checkout" part and the version from the "upload"
  // part of the answer.
  EXPECT_EQ(service_events::project_operation(" p1 ", answer, true).dump(),
            R"({"project_id":"p1","project_name":"Press Line","version":"v-9"})");
  // With no "checkout" part the name stays as an empty string, while the "version" key is left out
  // altogether.
  EXPECT_EQ(service_events::project_operation("p1", {{"discarded", true}}).dump(),
            R"({"project_id":"p1","project_name":""})");
  // The record's keys are shortened on the way: versions_downloaded 3 becomes downloaded 3, and
  // the message moves to the end.
  auto ended = service_events::sync_finished({{"outcome", "failed"},
                                              {"message", "1 of 4 versions failed to download"},
                                              {"versions_downloaded", 3},
                                              {"versions_failed", 1},
                                              {"versions_skipped", 2}});
  EXPECT_EQ(ended.dump(), R"({"outcome":"failed","downloaded":3,"failed":1,"skipped":2,)"
                          R"("message":"1 of 4 versions failed to download"})");
}

}  // namespace
}  // namespace vyn_sync
