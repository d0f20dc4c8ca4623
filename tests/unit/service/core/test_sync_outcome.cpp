// The record of what a finished sync did: which outcome wins when several
// things happened, and the one-line text of failed downloads.
#include "vyn_sync/service/core/sync_outcome.hpp"

#include <gtest/gtest.h>

namespace vyn_sync {
namespace {

// Sets the three counts only; the list of failures and the other figures keep their defaults, so a
// test that needs failures adds them itself.
TransferProgress figures(std::int64_t done, std::int64_t failed, std::int64_t skipped) {
  TransferProgress transfers;
  transfers.versions_done = done;
  transfers.versions_failed = failed;
  transfers.versions_skipped = skipped;
  return transfers;
}

// The rows fix which outcome wins. An error outranks failed downloads, as the first row has both,
// and failed downloads outrank the 3 versions that did arrive. The total in "1 of 4" is 3 done
// plus 1 failed.
TEST(SyncOutcome, TheOutcomeSaysWhatHappened) {
  struct Case {
    FinishedSync sync;
    const char* outcome;
    const char* message;
  };
  // A notice's own message is used when it has one; "No Projects Selected" comes without one and
  // gets a fixed text. "Up to date" has separate wordings for stored versions, for projects with
  // no versions to download and for no projects at all.
  const std::vector<Case> cases = {
      {{.error = "HTTP 500", .cycle_ran = true, .transfers = figures(3, 1, 0)}, "failed", "Sync failed: HTTP 500"},
      {{.cycle_ran = true, .transfers = figures(3, 1, 0)}, "failed", "1 of 4 versions failed to download"},
      {{.notice = "Sync Not Configured", .notice_message = "Login settings are incomplete."},
       "not_configured",
       "Login settings are incomplete."},
      {{.notice = "No Projects Selected"},
       "no_projects_selected",
       "No projects selected. Choose the projects to sync or turn on Sync All, then sync again."},
      // The cycle never reported: nothing ran, which is not "up to date".
      {{}, "not_configured", "Sync did not run: the sync settings are incomplete."},
      {{.cycle_ran = true, .transfers = figures(2, 0, 0), .total_projects = 1}, "downloaded", "Downloaded 2 versions"},
      {{.cycle_ran = true, .transfers = figures(0, 0, 1), .total_projects = 1},
       "up_to_date",
       "Up to date: 1 version already stored"},
      {{.cycle_ran = true, .transfers = figures(0, 0, 0), .total_projects = 2},
       "up_to_date",
       "Up to date: nothing to download"},
      {{.cycle_ran = true}, "up_to_date", "Up to date: no projects to sync"},
  };
  for (const auto& c : cases) {
    auto record = last_sync_record(c.sync);
    EXPECT_EQ(record["outcome"], c.outcome) << c.message;
    EXPECT_EQ(record["message"], c.message);
  }
}

TEST(SyncOutcome, FailureTextNamesTheFirstVersionOrTheProjectAlone) {
  auto transfers = figures(0, 3, 0);
  // Without a failure the text is empty, whatever was downloaded or skipped.
  EXPECT_EQ(download_failure_text(figures(5, 0, 2)), "");
  // The second entry stands for two downloads, so two entries cover three failures. The "3 of 3"
  // therefore has to come from the counts, not from the length of the list.
  transfers.failures = {{"Press Line", "7", "HTTP 500"}, {"Robot Cell", "", "2 download(s) not started"}};
  EXPECT_EQ(download_failure_text(transfers),
            "3 of 3 versions failed to download; first: Press Line version 7: HTTP 500");
  // With the first entry gone the next one is named, and its empty version drops the words
  // "version ..." from the text.
  transfers.failures.erase(transfers.failures.begin());
  EXPECT_EQ(download_failure_text(transfers),
            "3 of 3 versions failed to download; first: Robot Cell: 2 download(s) not started");
  // The record keeps the "version" key even when it is empty, so readers find the same three keys
  // in each failure.
  EXPECT_EQ(last_sync_record({.cycle_ran = true, .transfers = transfers})["failures"].dump(),
            R"([{"project":"Robot Cell","version":"","error":"2 download(s) not started"}])");
}

}  // namespace
}  // namespace vyn_sync
