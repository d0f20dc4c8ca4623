/*
 * Checks how stored rows and files are brought in line with the cloud's list before anything is
 * downloaded. Reconciliation drops rows for versions the cloud no longer lists, along with their
 * files where it may and can. Selection then compares the chosen versions with the remaining rows
 * and returns those that need a download, copying in files that lie outside the active storage.
 * The tests write files and rows through one helper, call one of these steps, and compare rows,
 * folders and log lines. The last test covers the question behind selection: whether a recorded
 * location counts as present in the active storage.
 */
#include "vyn_sync/engine/cycle/stored_versions.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/sync_engine_fixtures.hpp"

namespace vyn_sync {
namespace {

namespace fs = std::filesystem;
using test_support::count_messages;
using test_support::EngineFixture;
using test_support::find_message;
using test_support::make_project;
using test_support::make_version;
using test_support::read_file;
using test_support::write_file;

const ProjectData PROJECT = make_project("p1", "Line", "2024-01-01T00:00:00Z");

// GoogleTest builds a new object of this class for each test, so rows, files, log and claims start
// empty every time.
class StoredVersions : public ::testing::Test {
 protected:
  EngineFixture fixture;
  VersionLocationClaims claims;

  // Stores a file for the version in `folder` and records it.
  std::string store(const ProjectVersion& version, const fs::path& folder, const std::string& content = "stored") {
    // Follows the layout of the storage itself, project name, version number, file name. The
    // copy-in test relies on this when it expects the new file at Line/1/v1.zip.
    fs::path file = folder / "Line" / version.version / version.file_name;
    write_file(file, content);
    fixture.database->save_version("p1", version, file.string());
    return file.string();
  }

  // Reads the rows anew on each call, so whatever the test stored or changed beforehand is what
  // selection sees. The policy "all" and the position 1 of 1 turn up in the log line.
  std::vector<ProjectVersion> to_download(const std::vector<ProjectVersion>& chosen, const SyncRuntime& runtime) {
    auto rows = fixture.database->get_versions_for_project("p1");
    return _select_versions_to_download(runtime, PROJECT, "p1", chosen, rows, "all", {1, 1}, claims);
  }
};

TEST_F(StoredVersions, ReconciliationForgetsVersionsTheCloudNoLongerLists) {
  auto kept = make_version("v1", "1", "t1");
  auto gone = make_version("v2", "2", "t2");
  std::string kept_file = store(kept, fixture.store());
  std::string gone_file = store(gone, fixture.store());
  // The cloud lists v1 and v9 while v1 and v2 are stored. Only v2 is stored but unlisted, so it
  // alone goes; v9 counts among the remote versions but gets no row here.
  auto remaining =
      _reconcile_deleted_backend_versions(fixture.runtime(), "p1", {kept, make_version("v9", "9", "t9")}, {2, 5});
  ASSERT_EQ(remaining.size(), 1u);
  EXPECT_EQ(remaining[0]["version_id"], "v1");
  EXPECT_EQ(fixture.stored("p1").size(), 1u);
  EXPECT_TRUE(fs::exists(kept_file));
  EXPECT_FALSE(fs::exists(gone_file));
  EXPECT_FALSE(fs::exists(fixture.store() / "Line" / "2")) << "emptied version folder pruned";
  auto messages = fixture.log.messages();
  EXPECT_NE(find_message(messages,
                         "Backend deleted version reconciliation applied for project 2 of 5 | project_id=p1 | "
                         "remote_versions=2 | local_versions=2 | removed_db=1 | removed_files=1 | "
                         "file_delete_failures=0"),
            -1);
}

// A file another version's row records too may be that version's: the
// row goes, the file stays.
TEST_F(StoredVersions, ReconciliationKeepsAFileAnotherVersionRecords) {
  auto gone = make_version("v2", "2", "t2");
  std::string file = store(gone, fixture.store());
  // The second row belongs to another project, so the check for shared files has to look beyond
  // the project being reconciled.
  fixture.database->save_version("p2", make_version("w2", "2", "t2"), file);
  // An empty list means that the cloud has no versions left for p1, so its only row goes, while
  // p2's row protects the file.
  _reconcile_deleted_backend_versions(fixture.runtime(), "p1", {}, {1, 1});
  EXPECT_TRUE(fixture.stored("p1").empty());
  EXPECT_TRUE(fs::exists(file));
  EXPECT_NE(
      find_message(fixture.log.messages(), "Keeping stored file " + file + ": it is recorded for version w2 as well"),
      -1);
}

TEST_F(StoredVersions, AnEmptyCloudListRemovesEveryStoredVersionEvenWhenAFileCannotBeDeleted) {
  store(make_version("v1", "1", "t1"), fixture.store());
  // A folder where the file should be: the storage refuses to delete it.
  auto odd = make_version("v2", "2", "t2");
  fs::path folder = fixture.store() / "Line" / "2" / odd.file_name;
  // The inner folder matters: an empty folder could be removed like a file, and the failure this
  // test needs would not happen.
  fs::create_directories(folder / "inner");
  fixture.database->save_version("p1", odd, folder.string());
  _reconcile_deleted_backend_versions(fixture.runtime(), "p1", {}, {1, 1});
  // Here a row goes even if its file could not be deleted, because the cloud no longer has the
  // version. Cleanup of older versions does the opposite and keeps such a row.
  EXPECT_TRUE(fixture.stored("p1").empty());
  EXPECT_FALSE(fs::exists(fixture.store() / "Line" / "1"));
  EXPECT_TRUE(fs::exists(fixture.store())) << "the storage folder itself is never pruned";
  auto messages = fixture.log.messages();
  // Both rows are gone but only v1's file was deleted, hence removed_db=2 beside removed_files=1
  // and file_delete_failures=1.
  EXPECT_NE(find_message(messages,
                         "Backend deleted version reconciliation applied for project 1 of 1 | project_id=p1 | "
                         "remote_versions=0 | local_versions=2 | removed_db=2 | removed_files=1 | "
                         "file_delete_failures=1"),
            -1);
}

TEST_F(StoredVersions, NothingRemovedWritesNoLine) {
  auto version = make_version("v1", "1", "t1");
  store(version, fixture.store());
  EXPECT_EQ(_reconcile_deleted_backend_versions(fixture.runtime(), "p1", {version}, {1, 1}).size(), 1u);
  // A blank project id gives an empty result and removes nothing, although the cloud list is empty
  // too; the next line confirms that p1's row is still there.
  EXPECT_TRUE(_reconcile_deleted_backend_versions(fixture.runtime(), " ", {}, {1, 1}).empty());
  EXPECT_EQ(fixture.stored("p1").size(), 1u);
  EXPECT_EQ(find_message(fixture.log.messages(), "Backend deleted version reconciliation"), -1);
}

TEST_F(StoredVersions, DedupeSkipsOnlyVersionsStoredUnchangedAndPresent) {
  auto present = make_version("v1", "1", "2024-01-01T00:00:00Z");
  auto missing = make_version("v2", "2", "2024-01-02T00:00:00Z");
  auto changed = make_version("v3", "3", "2024-01-03T00:00:00Z");
  auto fresh = make_version("v4", "4", "2024-01-04T00:00:00Z");
  // Without an id there is no row it could be matched with, so it is always chosen for download.
  auto no_id = make_version("", "5", "2024-01-05T00:00:00Z", "five.zip");
  store(present, fixture.store());
  // store returns the path, and the file is removed at once: the row stays and points to nothing.
  fs::remove(store(missing, fixture.store()));
  store(changed, fixture.store());
  // The row keeps the January time while the cloud now reports February, which marks the stored
  // file as outdated.
  auto changed_in_cloud = changed;
  changed_in_cloud.updated_time = "2024-02-03T00:00:00Z";
  // Spaces around the id and the time must not count as a change; otherwise v1 would be downloaded
  // again.
  auto present_with_spaces = present;
  present_with_spaces.id = " v1 ";
  present_with_spaces.updated_time = " 2024-01-01T00:00:00Z ";

  auto needed = to_download({present_with_spaces, missing, changed_in_cloud, fresh, no_id}, fixture.runtime());
  std::vector<std::string> needed_numbers;
  for (const auto& version : needed) needed_numbers.push_back(version.version);
  // Number 1 is the one skipped: 5 candidates less 4 to download leaves skipped_existing=1. The
  // order of the chosen list is kept.
  EXPECT_EQ(needed_numbers, (std::vector<std::string>{"2", "3", "4", "5"}));
  EXPECT_NE(find_message(fixture.log.messages(),
                         "Version dedupe for project 1 of 1 | policy=all | candidates=5 | "
                         "to_download=4 | skipped_existing=1"),
            -1);
}

TEST_F(StoredVersions, AStoredFileOutsideTheActiveStorageIsCopiedInWithoutADownload) {
  auto version = make_version("v1", "1", "2024-01-01T00:00:00Z");
  // The row points to a folder beside the active storage, as after a change of the storage folder.
  std::string old_file = store(version, fixture.temp / "old-store", "old bytes");
  auto needed = to_download({version}, fixture.runtime());
  EXPECT_TRUE(needed.empty());
  EXPECT_EQ(fixture.cloud->total_downloads(), 0);
  fs::path new_file = fixture.store() / "Line" / "1" / "v1.zip";
  // The row must follow the copy; if it kept the old path, the version would still count as lying
  // outside the active storage.
  EXPECT_EQ(fixture.stored("p1")["v1"], new_file.string());
  EXPECT_EQ(read_file(new_file), "old bytes");
  EXPECT_TRUE(fs::exists(old_file)) << "the old file is left where it was";
  EXPECT_NE(find_message(fixture.log.messages(),
                         "Migrated existing version artifact to active storage | project=p1 | version=v1 | from=" +
                             old_file + " | to=" + new_file.string()),
            -1);
}

TEST_F(StoredVersions, AMigrationThatFailsIsDownloadedInstead) {
  auto version = make_version("v1", "1", "2024-01-01T00:00:00Z");
  std::string old_file = store(version, fixture.temp / "old-store");
  // A plain file named Line stands where a folder is needed, so Line/1 cannot be created and the
  // copy fails.
  write_file(fixture.store() / "Line", "a file where the project folder belongs");
  auto needed = to_download({version}, fixture.runtime());
  EXPECT_EQ(needed.size(), 1u);
  // The row is left on the old location, which still holds the file, until a download replaces it.
  EXPECT_EQ(fixture.stored("p1")["v1"], old_file);
  EXPECT_NE(find_message(fixture.log.messages(),
                         "Failed to migrate existing version artifact to active storage | project=p1 | version=v1 | "
                         "from=" +
                             old_file + " | error="),
            -1);
}

TEST_F(StoredVersions, AStoredFileOfAnotherSizeThanRecordedIsDownloadedAgain) {
  struct Case {
    std::string id;
    std::string bytes_on_disk;
    std::int64_t recorded_size;  // 0: not known
    bool outside_storage;        // a candidate for copying in
    bool downloaded;
  };
  // "stored" is 6 bytes long, "sto" 3 and "stored, and more" 16, so only the first fits a recorded
  // size of 6. A recorded size of 0 switches the comparison off, and "any" passes. Outside the
  // storage the size decides between copying in and downloading: "whole-elsewhere" is copied,
  // "cut-elsewhere" is fetched again.
  const std::vector<Case> cases = {
      {"whole", "stored", 6, false, false},          {"cut", "sto", 6, false, true},
      {"grown", "stored, and more", 6, false, true}, {"unknown", "any", 0, false, false},
      {"cut-elsewhere", "sto", 6, true, true},       {"whole-elsewhere", "stored", 6, true, false},
  };
  std::vector<ProjectVersion> chosen;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The number i + 1 gives each case its own version folder; "cut", at index 1, lands in folder
    // 2, the one named in the log line below.
    auto version = make_version(cases[i].id, std::to_string(i + 1), "2024-01-01T00:00:00Z");
    version.file_size = cases[i].recorded_size;
    store(version, cases[i].outside_storage ? fixture.temp / "old-store" : fixture.store(), cases[i].bytes_on_disk);
    chosen.push_back(version);
    if (cases[i].downloaded) expected.push_back(cases[i].id);
  }
  std::vector<std::string> needed;
  for (const auto& version : to_download(chosen, fixture.runtime())) needed.push_back(version.id);
  EXPECT_EQ(needed, expected);
  auto messages = fixture.log.messages();
  // Three cases are downloaded again but only two of these lines are expected, so the count is not
  // simply the number of downloads.
  EXPECT_EQ(count_messages(messages, "Stored version file has another size than recorded"), 2);
  EXPECT_NE(find_message(messages,
                         "Stored version file has another size than recorded; downloading it again | project=p1 | "
                         "version=cut | location=" +
                             (fixture.store() / "Line" / "2" / "cut.zip").string() + " | recorded_size=6"),
            -1);
}

TEST(StoredVersionAvailability, DependsOnTheActiveStorage) {
  EngineFixture fixture;
  fs::path inside = fixture.store() / "P" / "1" / "f.zip";
  fs::path outside = fixture.temp / "elsewhere" / "f.zip";
  write_file(inside, "x");
  write_file(outside, "x");
  auto with_storage = fixture.runtime();
  auto without_storage = fixture.runtime();
  // Without a storage strategy there is no active folder to compare with, and any existing local
  // file counts as available.
  without_storage.storage_strategy = nullptr;
  struct Case {
    std::string location;
    bool with_storage;
    bool without_storage;
  };
  // The outside file is where the two columns part: it exists, but not in the active storage. A
  // missing file, a folder in place of a file, an empty location and a share path that cannot be
  // reached count as absent both ways.
  const std::vector<Case> cases = {
      {"", false, false},
      {inside.string(), true, true},
      {outside.string(), false, true},
      {(fixture.store() / "P" / "1" / "missing.zip").string(), false, false},
      {(fixture.store() / "P" / "1").string(), false, false},
      {"\\\\server\\share\\P\\1\\f.zip", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_stored_version_available_in_active_storage(with_storage, c.location), c.with_storage) << c.location;
    EXPECT_EQ(_stored_version_available_in_active_storage(without_storage, c.location), c.without_storage)
        << c.location;
  }
}

}  // namespace
}  // namespace vyn_sync
