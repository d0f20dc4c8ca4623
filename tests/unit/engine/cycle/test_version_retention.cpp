/*
 * Checks the cleanup that deletes older stored versions, and the two helpers that delete a
 * version's file and prune the folders this empties. The policy step decides whether cleanup runs
 * at all; cleanup keeps the newest rows and, for the others, deletes the file before the row. The
 * tests on a fixture with four stored versions follow that path through rows, folders and log
 * lines. The remaining ones call the helpers directly to pin down where pruning stops and what
 * counts as a successful delete.
 */
#include "vyn_sync/engine/cycle/version_retention.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/sync_engine_fixtures.hpp"
#include "vyn_sync/engine/cycle/version_file_removal.hpp"

namespace vyn_sync {
namespace {

namespace fs = std::filesystem;
using test_support::EngineFixture;
using test_support::find_message;
using test_support::make_version;
using test_support::write_file;

class Retention : public ::testing::Test {
 protected:
  EngineFixture fixture;

  // Four stored versions v1..v4, v4 the newest, each in its own version folder.
  void SetUp() override {
    for (int i = 1; i <= 4; ++i) {
      // The single digit i completes the day, "2024-01-01" to "2024-01-04", so a higher number
      // means a newer version. More than nine versions would need another way to build the date.
      auto version = make_version("v" + std::to_string(i), std::to_string(i), "2024-01-0" + std::to_string(i));
      fs::path file = fixture.store() / "Line" / version.version / version.file_name;
      write_file(file, "x");
      fixture.database->save_version("p1", version, file.string());
    }
  }
  fs::path folder_of(int i) const { return fixture.store() / "Line" / std::to_string(i); }
};

TEST_F(Retention, KeepsTheNewestStoredVersionsOnlyWhenAskedAndNothingFailed) {
  struct Case {
    VersionPolicy policy;
    bool had_failures;
    std::size_t rows_left;
  };
  // The cases run in this order on the same four rows, so each starts from what the one before
  // left. Those that must delete nothing come first; then keeping 2 takes the rows from 4 to 2,
  // and 0 is raised to 1, which leaves the newest. Moving a deleting case up would break the
  // counts after it.
  const std::vector<Case> cases = {
      {{.version_policy = "last_n", .last_n_versions = 2, .delete_older_versions = false}, false, 4},
      {{.version_policy = "all", .last_n_versions = 2, .delete_older_versions = true}, false, 4},
      {{.version_policy = "last_n", .last_n_versions = 2, .delete_older_versions = true}, true, 4},
      {{.version_policy = "last_n", .last_n_versions = 5, .delete_older_versions = true}, false, 4},
      {{.version_policy = "last_n", .last_n_versions = 2, .delete_older_versions = true}, false, 2},
      {{.version_policy = "last_n", .last_n_versions = 0, .delete_older_versions = true}, false, 1},
  };
  for (const auto& c : cases) {
    _apply_delete_older_policy_if_needed(fixture.runtime(), c.policy, c.had_failures, "p1", {1, 1});
    EXPECT_EQ(fixture.stored("p1").size(), c.rows_left) << c.policy.version_policy << c.policy.last_n_versions;
  }
  // A count alone could not tell which version survived; it has to be the newest.
  EXPECT_TRUE(fixture.stored("p1").contains("v4"));
  for (int i = 1; i <= 3; ++i) EXPECT_FALSE(fs::exists(folder_of(i))) << i;
  auto messages = fixture.log.messages();
  EXPECT_NE(find_message(messages,
                         "Skipping delete-older cleanup for project 1 of 1 because this project had "
                         "download failures."),
            -1);
  // Five are to be kept and only four exist, so there is nothing to delete and the skip is logged.
  EXPECT_NE(find_message(messages, "Delete older versions skipped for project 1 of 1 | keep_n=5 | total_versions=4"),
            -1);
  EXPECT_NE(find_message(messages,
                         "Delete older versions applied for project 1 of 1 | keep_n=2 | removed_db=2 | "
                         "removed_files=2 | file_delete_failures=0"),
            -1);
}

TEST_F(Retention, AFileThatCannotBeDeletedKeepsItsRow) {
  // Replace v1's file with a folder holding something: deleting it fails.
  fs::path blocked = folder_of(1) / "v1.zip";
  // The file has to go first, because the folder takes over its name.
  fs::remove(blocked);
  write_file(blocked / "inside.txt", "x");
  // Keeping 2 of 4 makes v1 and v2 due. v2 goes, v1 fails, and the rows left are v1, v3 and v4.
  _cleanup_older_versions_for_project(fixture.runtime(), "p1", 2, {3, 4});
  auto rows = fixture.stored("p1");
  EXPECT_EQ(rows.size(), 3u);
  // With the row kept, the leftover on disk is still recorded and a later cleanup can find it.
  EXPECT_TRUE(rows.contains("v1"));
  EXPECT_NE(find_message(fixture.log.messages(),
                         "Delete older versions applied for project 3 of 4 | keep_n=2 | "
                         "removed_db=1 | removed_files=1 | file_delete_failures=1"),
            -1);
}

TEST(PruneEmptyParentDirs, RemovesEmptiedFoldersUpToButNeverTheStorageFolder) {
  EngineFixture fixture;
  auto runtime = fixture.runtime();
  fs::path deep = fixture.store() / "Line" / "1" / "nested";
  fs::create_directories(deep);
  write_file(fixture.store() / "Other" / "keep.txt", "x");
  // Pruning starts with the given folder itself and climbs: nested, then 1, then Line, each empty
  // by the time it is reached.
  _prune_empty_parent_dirs(runtime, deep);
  EXPECT_FALSE(fs::exists(fixture.store() / "Line"));
  EXPECT_TRUE(fs::exists(fixture.store()));

  // A folder that still holds something stops the pruning.
  write_file(fixture.store() / "Busy" / "1" / "other.txt", "x");
  fs::create_directories(fixture.store() / "Busy" / "2");
  // Busy/2 is empty and goes; Busy still holds folder 1, so the climb ends there.
  _prune_empty_parent_dirs(runtime, fixture.store() / "Busy" / "2");
  EXPECT_FALSE(fs::exists(fixture.store() / "Busy" / "2"));
  EXPECT_TRUE(fs::exists(fixture.store() / "Busy" / "1" / "other.txt"));

  // Outside the storage folder, and for a storage that is not local, nothing goes.
  fs::create_directories(fixture.temp / "outside" / "empty");
  _prune_empty_parent_dirs(runtime, fixture.temp / "outside" / "empty");
  EXPECT_TRUE(fs::exists(fixture.temp / "outside" / "empty"));
  fs::create_directories(fixture.store() / "Net" / "1");
  // Only the configured type changes, while the folder is still inside the same store, so the type
  // alone is what prevents the pruning.
  runtime.storage_config.storage_type = 1;
  _prune_empty_parent_dirs(runtime, fixture.store() / "Net" / "1");
  EXPECT_TRUE(fs::exists(fixture.store() / "Net" / "1"));

  // The storage folder given as its own start is kept too.
  runtime.storage_config.storage_type = 0;
  // Empties the storage folder, so that nothing in it could be the reason why it survives the next
  // call.
  fs::remove_all(fixture.store() / "Other");
  fs::remove_all(fixture.store() / "Busy");
  fs::remove_all(fixture.store() / "Net");
  _prune_empty_parent_dirs(runtime, fixture.store());
  EXPECT_TRUE(fs::exists(fixture.store()));
}

TEST(DeleteVersionLocation, WithoutAStorageDeletesTheLocalFileAndPrunes) {
  EngineFixture fixture;
  auto runtime = fixture.runtime();
  // Makes the delete fall back on the local file system instead of going through a storage
  // strategy.
  runtime.storage_strategy = nullptr;
  fs::path file = fixture.store() / "Line" / "1" / "f.zip";
  write_file(file, "x");
  EXPECT_TRUE(_delete_version_location(runtime, file.string()));
  EXPECT_FALSE(fs::exists(fixture.store() / "Line"));
  // A file that is already missing counts as deleted, so its absence does not show up as a
  // failure.
  EXPECT_TRUE(_delete_version_location(runtime, (fixture.store() / "never-there.zip").string()));
  // The inner folder keeps Folder from being empty, so it cannot be removed as a file would be;
  // the call returns false and logs the location.
  fs::create_directories(fixture.store() / "Folder" / "inner");
  EXPECT_FALSE(_delete_version_location(runtime, (fixture.store() / "Folder").string()));
  EXPECT_NE(find_message(fixture.log.messages(),
                         "Failed to delete old version file: " + (fixture.store() / "Folder").string()),
            -1);
}

}  // namespace
}  // namespace vyn_sync
