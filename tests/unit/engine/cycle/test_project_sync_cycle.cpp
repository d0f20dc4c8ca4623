/*
 * Runs sync cycles of ProjectSyncCycle against a scripted cloud and checks what they leave behind:
 * database rows, files in the store, the sync checkpoint, log messages and reported figures. A
 * test sets up the cloud, runs a cycle to its end and then compares. Running a second cycle on the
 * same fixture stands for the next scheduled sync, because cloud, database and store keep their
 * state while the cycle object is new. Download scripts are consumed across such cycles, so the
 * order of runs inside a test matters. Location tests build fixtures of their own, and two small
 * helpers are tested directly.
 */
#include "vyn_sync/engine/cycle/project_sync_cycle.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stop_token>
#include <thread>

#include "support/sync_engine_fixtures.hpp"

namespace vyn_sync {
namespace {

namespace fs = std::filesystem;
using test_support::count_messages;
using test_support::DownloadStep;
using test_support::EngineFixture;
using test_support::find_message;
using test_support::make_project;
using test_support::make_version;
using test_support::url_of;

// GoogleTest creates a new object of this class for each test, so changes to the cloud, the rows
// or the checkpoint don't leak from one test into another. The default data is two projects with
// three versions in total, which is where the recurring expected result of 3 comes from.
class SyncCycle : public ::testing::Test {
 protected:
  EngineFixture fixture;
  // Grows over all run() calls of one test and is not cleared between them, so a check on its size
  // is meaningful only with the number of earlier runs in mind.
  std::vector<nlohmann::ordered_json> progress;

  void SetUp() override {
    // The dates are picked so the sources of the checkpoint can be told apart: the newest project
    // time is p1's on 1 February, but b1 of p2 is newer, on 5 March. The spaces around "Robot
    // Cell" let the tests see that the reported name is trimmed.
    fixture.cloud->projects = {make_project("p1", "Press Line", "2024-02-01T09:00:00Z"),
                               make_project("p2", " Robot Cell ", "2024-01-01T00:00:00Z")};
    fixture.cloud->versions["p1"] = {make_version("a1", "1", "2024-01-10T00:00:00Z"),
                                     make_version("a2", "2", "2024-01-20T00:00:00Z")};
    fixture.cloud->versions["p2"] = {make_version("b1", "1", "2024-03-05T00:00:00Z")};
  }

  // Returns the number of versions the cycle saved. A null runtime means the fixture's default
  // one; a test passes its own to change settings such as the storage folder. The defaults select
  // every project with a default policy and a token that can't be stopped.
  int run(const std::optional<std::vector<std::string>>& selection = std::nullopt, const VersionPolicy& policy = {},
          const SyncRuntime* runtime = nullptr, std::stop_token stop = {}) {
    ProjectSyncCycle cycle(runtime ? *runtime : fixture.runtime(),
                           [this](const nlohmann::ordered_json& p) { progress.push_back(p); });
    return cycle.run(selection, policy, stop);
  }
};

TEST_F(SyncCycle, DownloadsEveryProjectReportsProgressAndMovesTheCheckpoint) {
  fixture.database->set_last_sync_timestamp("2024-01-01T00:00:00+00:00");
  EXPECT_EQ(run(), 3);
  EXPECT_EQ(fixture.stored("p1").size(), 2u);
  EXPECT_EQ(fixture.stored("p2").size(), 1u);
  // The newest text among the projects' and the stored versions' times.
  EXPECT_EQ(fixture.database->get_last_sync_timestamp(), "2024-03-05T00:00:00Z");
  ASSERT_EQ(progress.size(), 2u);
  // Comparing the dumped text fixes the key order as well as the values. The index counts from
  // one, so the second entry of the vector says 2.
  EXPECT_EQ(progress[1].dump(),
            R"({"state":"syncing","message":"Syncing project 2 of 2","project_index":2,"total_projects":2,)"
            R"("project":"Robot Cell"})");

  auto messages = fixture.log.messages();
  // The start block has to be the first thing logged, and it shows the checkpoint exactly as
  // stored, with its "+00:00" and not rewritten to "Z".
  std::vector<std::string> opening(messages.begin(), messages.begin() + 3);
  EXPECT_EQ(opening, (std::vector<std::string>{SYNC_LOG_RULE, "PROJECT SYNC STARTED",
                                               "last_sync_timestamp=2024-01-01T00:00:00+00:00"}));
  EXPECT_NE(find_message(messages,
                         "Using full project discovery because timestamp-filtered discovery cannot detect "
                         "backend-deleted versions."),
            -1);
  EXPECT_NE(find_message(messages, "total_projects=2"), -1);
  EXPECT_NE(find_message(messages,
                         "project 1 of 2 | Press Line | versions=2 | download_workers=2 | "
                         "download_idle_timeout=20s | download_timeout=None | download_retries=1"),
            -1);
  EXPECT_NE(find_message(messages, "project 2 of 2 timing | total="), -1);
  EXPECT_NE(find_message(messages, "elapsed sync time after project 2 of 2 | "), -1);
  // Taking the last six messages also proves that nothing is logged after the closing rule.
  std::vector<std::string> closing(messages.end() - 6, messages.end());
  EXPECT_EQ(closing,
            (std::vector<std::string>{SYNC_LOG_RULE, "PROJECT SYNC FINISHED", "saved_versions=3", "had_failures=False",
                                      "new_last_sync_timestamp=2024-03-05T00:00:00Z", SYNC_LOG_RULE}));
}

TEST_F(SyncCycle, ASecondCycleDownloadsNothing) {
  run();
  int downloads = fixture.cloud->total_downloads();
  // The rows written by the first run are what makes this one return 0; the unchanged download
  // count shows that no file was fetched and then discarded either.
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(fixture.cloud->total_downloads(), downloads);
}

// A project (or a version) the cloud lists twice would be prepared again
// before its first turn is recorded: two downloads, one file no row names.
TEST_F(SyncCycle, AProjectOrVersionListedTwiceIsSyncedOnce) {
  // The cloud now lists p1, p2, p1, and b1 twice within p2. The expected sum is still 3: a1, a2
  // and b1.
  fixture.cloud->projects.push_back(fixture.cloud->projects.front());
  fixture.cloud->versions["p2"].push_back(fixture.cloud->versions["p2"].front());
  EXPECT_EQ(run(), 3);
  for (const std::string version_id : {"a1", "a2", "b1"}) EXPECT_EQ(fixture.cloud->downloads_of(url_of(version_id)), 1);
  // Files are counted on disk and not through the rows, since a surplus file would have no row to
  // reveal it.
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fixture.store())) files += entry.is_regular_file();
  EXPECT_EQ(files, 3);
  // The total is taken after duplicates are dropped: three entries listed, two announced.
  EXPECT_EQ(progress.back()["total_projects"], 2);
  auto messages = fixture.log.messages();
  EXPECT_NE(find_message(messages, "Project p1 is listed more than once; syncing it once"), -1);
  EXPECT_NE(find_message(messages, "Version b1 of project 2 of 2 is listed more than once; downloading it once"), -1);
}

TEST_F(SyncCycle, WithoutProjectsOneNotificationAndTheCheckpointStays) {
  // With an empty listing there is no time to derive a checkpoint from, so the old one has to
  // survive. The single notification carries index 0 and total 0, so a listener still hears of the
  // cycle.
  fixture.cloud->projects.clear();
  fixture.database->set_last_sync_timestamp("2024-01-01T00:00:00Z");
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].dump(),
            R"({"state":"syncing","message":"No projects to sync","project_index":0,"total_projects":0,"project":""})");
  EXPECT_EQ(fixture.database->get_last_sync_timestamp(), "2024-01-01T00:00:00Z");
}

TEST_F(SyncCycle, ASelectionSyncsTheListedProjectsOnce) {
  // Entries are trimmed, blanks dropped and repeats merged, which leaves "p2" and "missing". That
  // is why the log says selected_project_ids=2 although just one project matches and one version,
  // b1, is saved.
  EXPECT_EQ(run(std::vector<std::string>{" p2 ", "p2", "", "missing"}), 1);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0]["project"], "Robot Cell");
  EXPECT_TRUE(fixture.stored("p1").empty());
  EXPECT_NE(find_message(fixture.log.messages(),
                         "Using full project discovery because selected project filters are "
                         "active (selected_project_ids=2)"),
            -1);
}

TEST_F(SyncCycle, AFailedDownloadHoldsTheCheckpointButNotTheOtherProjects) {
  fixture.database->set_last_sync_timestamp("2024-01-01T00:00:00Z");
  // With one retry a cycle makes two attempts for a version. The two empty answers use up the
  // first cycle's attempts, and the third step is left for the second cycle to succeed with.
  fixture.cloud->script(
      url_of("a2"),
      {{DownloadStep::no_content}, {DownloadStep::no_content}, {DownloadStep::content, std::string(2000, 'a')}});
  // a1 and b1 are saved; a failure in p1 doesn't keep p2 from being synced.
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(fixture.stored("p2").size(), 1u);
  EXPECT_EQ(fixture.database->get_last_sync_timestamp(), "2024-01-01T00:00:00Z");
  auto messages = fixture.log.messages();
  EXPECT_NE(find_message(messages, "Not updating last_sync_timestamp because one or more downloads failed"), -1);
  EXPECT_NE(find_message(messages, "had_failures=True"), -1);
  // The closing block logs the time the checkpoint would have moved to, even when the cycle holds
  // it back. This line must not be read as proof that the database was updated.
  EXPECT_NE(find_message(messages, "new_last_sync_timestamp=2024-03-05T00:00:00Z"), -1);

  // The next cycle fetches only the missing version and moves the checkpoint,
  // to the newest time of this cycle's projects and recorded versions.
  EXPECT_EQ(run(), 1);
  // Two failed attempts in the first cycle plus one successful attempt in the second.
  EXPECT_EQ(fixture.cloud->downloads_of(url_of("a2")), 3);
  // This is p1's own update time. b1 from March was recorded by the earlier cycle and so doesn't
  // count here, and a2 dates from January. The checkpoint therefore ends up earlier than the time
  // the failed cycle logged.
  EXPECT_EQ(fixture.database->get_last_sync_timestamp(), "2024-02-01T09:00:00Z");
}

TEST_F(SyncCycle, AStopEndsTheCycleBeforeTheNextProjectAndHoldsTheCheckpoint) {
  fixture.database->set_last_sync_timestamp("2024-01-01T00:00:00Z");
  std::stop_source stop;
  // The stop is requested from inside the progress callback, which fixes the moment exactly:
  // project 1 has been announced, project 2 has not. No sleep or second thread is needed.
  ProjectSyncCycle cycle(fixture.runtime(), [&](const nlohmann::ordered_json& p) {
    progress.push_back(p);
    stop.request_stop();  // asked before the first project's downloads start: they are dropped
  });
  EXPECT_EQ(cycle.run(std::nullopt, {}, stop.get_token()), 0);
  EXPECT_TRUE(fixture.stored("p1").empty());
  EXPECT_TRUE(fixture.stored("p2").empty());
  // The one entry belongs to project 1; a project the stop prevents from starting isn't announced.
  EXPECT_EQ(progress.size(), 1u);
  EXPECT_EQ(fixture.database->get_last_sync_timestamp(), "2024-01-01T00:00:00Z");
  EXPECT_NE(find_message(fixture.log.messages(), "Sync stopped before project 2 of 2"), -1);
}

TEST_F(SyncCycle, TransferFiguresCountPlannedStoredFailedAndSkippedVersions) {
  // The listed sizes feed bytes_expected, and the scripted bodies have the same lengths. Planned
  // are 1000 + 2000 + 500 = 3500 bytes; with a2 failing, 1000 + 500 = 1500 are stored.
  fixture.cloud->versions["p1"][0].file_size = 1000;
  fixture.cloud->versions["p1"][1].file_size = 2000;
  fixture.cloud->versions["p2"][0].file_size = 500;
  fixture.cloud->script(url_of("a1"), {{DownloadStep::content, std::string(1000, 'a')}});
  fixture.cloud->script(
      url_of("a2"),
      {{DownloadStep::no_content}, {DownloadStep::no_content}, {DownloadStep::content, std::string(2000, 'a')}});
  fixture.cloud->script(url_of("b1"), {{DownloadStep::content, std::string(500, 'b')}});
  std::vector<TransferProgress> reports;
  // The last report is returned by value, so the first cycle's result stays valid after the next
  // call clears the vector.
  auto run_reporting = [&] {
    reports.clear();
    ProjectSyncCycle cycle(fixture.runtime(), nullptr, [&](const TransferProgress& t) { reports.push_back(t); });
    cycle.run(std::nullopt, {});
    return reports.back();
  };
  auto first = run_reporting();
  // A cycle opens with all figures at their defaults, so a listener drops the numbers of the
  // previous cycle before the first plan arrives.
  EXPECT_EQ(reports.front(), TransferProgress{});
  // Totals are planned project by project: p1's before p2's.
  EXPECT_EQ(reports[1], (TransferProgress{.versions_total = 2, .bytes_expected = 3000}));
  // The failed version counts in the plan and as failed, named with its
  // project and reason; not in what was stored.
  EXPECT_EQ((std::vector<std::int64_t>{first.versions_done, first.versions_total, first.bytes_done,
                                       first.bytes_expected, first.versions_failed, first.versions_skipped}),
            (std::vector<std::int64_t>{2, 3, 1500, 3500, 1, 0}));
  ASSERT_EQ(first.failures.size(), 1u);
  EXPECT_EQ(first.failures[0].project, "Press Line");
  EXPECT_EQ(first.failures[0].version, "2");
  EXPECT_FALSE(first.failures[0].error.empty());

  // The next cycle downloads only what failed; the stored ones need nothing.
  auto second = run_reporting();
  EXPECT_EQ((std::vector<std::int64_t>{second.versions_done, second.versions_total, second.versions_failed,
                                       second.versions_skipped}),
            (std::vector<std::int64_t>{1, 1, 0, 2}));
  EXPECT_TRUE(second.failures.empty());
}

TEST_F(SyncCycle, AFailureReportNamesOnlyTheFirstFailuresButCountsThemAll) {
  // Eight extra versions each get two empty answers, enough to use up both attempts. The
  // unscripted a1 and a2 don't add to the failures. The size check below needs
  // REPORTED_VERSION_FAILURES to be at most 8, since no more than eight failures exist to be
  // named.
  for (int i = 0; i < 8; ++i) {
    auto id = "x" + std::to_string(i);
    fixture.cloud->versions["p1"].push_back(
        make_version(id, std::to_string(10 + i), "2024-01-2" + std::to_string(i % 9) + "T00:00:00Z"));
    fixture.cloud->script(url_of(id), {{DownloadStep::no_content}, {DownloadStep::no_content}});
  }
  TransferProgress last;
  // Each report overwrites the one before, so what remains is the final state of the cycle.
  ProjectSyncCycle cycle(fixture.runtime(), nullptr, [&](const TransferProgress& t) { last = t; });
  cycle.run(std::nullopt, {});
  EXPECT_EQ(last.versions_failed, 8);
  EXPECT_EQ(last.failures.size(), REPORTED_VERSION_FAILURES);
}

TEST_F(SyncCycle, AProjectNewerThanTheCheckpointMovesItWithoutDownloads) {
  run();
  // The new project time is later than b1's 5 March, the checkpoint the first run left. The time
  // of a project counts even if none of its versions needs fetching.
  fixture.cloud->projects[0].updated_time = "2024-04-01T00:00:00Z";
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(fixture.database->get_last_sync_timestamp(), "2024-04-01T00:00:00Z");
}

TEST_F(SyncCycle, AListingErrorEndsTheCycleWithoutFinishing) {
  fixture.database->set_last_sync_timestamp("2024-01-01T00:00:00Z");
  // Without the project list nothing can be announced or planned, so the error leaves run() as an
  // exception, and neither a progress entry nor a closing block may appear.
  fixture.cloud->projects_error = "Failed to fetch projects: HTTP 500";
  EXPECT_THROW(run(), GraphQLRequestError);
  EXPECT_EQ(fixture.database->get_last_sync_timestamp(), "2024-01-01T00:00:00Z");
  auto messages = fixture.log.messages();
  // find_message gives -1 for a text that was not logged, so equality here asserts absence.
  EXPECT_EQ(find_message(messages, "PROJECT SYNC FINISHED"), -1);
  EXPECT_EQ(find_message(messages, "saved_versions="), -1);
  EXPECT_TRUE(progress.empty());
}

TEST_F(SyncCycle, AVersionListingErrorKeepsWhatEarlierProjectsStored) {
  // Only p2's listing fails. Both rows of p1 must be present as soon as the exception has left
  // run(), so downloads already under way have to be completed and recorded before it does. The
  // checkpoint still doesn't move, as p2 was not covered.
  fixture.cloud->versions_errors["p2"] = "Failed to fetch versions";
  EXPECT_THROW(run(), GraphQLRequestError);
  EXPECT_EQ(fixture.stored("p1").size(), 2u);
  EXPECT_EQ(fixture.database->get_last_sync_timestamp(), "");
  EXPECT_EQ(find_message(fixture.log.messages(), "PROJECT SYNC FINISHED"), -1);
}

// The service's stop calls cloud calls off, so a listing in flight fails:
// with the stop asked for, that ends the cycle as a stop, not as an error.
TEST_F(SyncCycle, AVersionListingTheStopCutShortEndsTheCycleAsAStop) {
  fixture.cloud->versions_errors["p2"] = "Request stopped: the service is stopping";
  std::stop_source stop;
  // The stop is requested while p2's versions are being listed. The test relies on this hook
  // running before the scripted error is raised; in the other order the error would meet a cycle
  // nobody had asked to stop and would be thrown.
  fixture.cloud->during_versions_listing = [&](const std::string& project_id) {
    if (project_id == "p2") stop.request_stop();
  };
  ProjectSyncCycle cycle(fixture.runtime(), nullptr);
  EXPECT_NO_THROW(cycle.run(std::nullopt, {}, stop.get_token()));
  EXPECT_EQ(fixture.database->get_last_sync_timestamp(), "");
  EXPECT_NE(find_message(fixture.log.messages(), "Sync stopped before project 2 of 2"), -1);
}

TEST_F(SyncCycle, LastNWithDeleteOlderKeepsTheNewestStoredVersions) {
  fixture.cloud->versions["p1"].push_back(make_version("a3", "3", "2024-01-30T00:00:00Z"));
  run();  // all three stored
  fixture.cloud->versions["p1"].push_back(make_version("a4", "4", "2024-02-10T00:00:00Z"));
  // The cloud lists a1 to a4 and the store holds a1 to a3. Keeping the newest two means a4 is
  // downloaded, a3 stays, and a1 and a2 are deleted: one download, two rows. The log reports the
  // same as before=4 and after=1.
  VersionPolicy policy{.version_policy = "last_n", .last_n_versions = 2, .delete_older_versions = true};
  EXPECT_EQ(run(std::vector<std::string>{"p1"}, policy), 1);
  auto rows = fixture.stored("p1");
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows.contains("a4") && rows.contains("a3"));
  // The version's folder has to go too, not just the file in it.
  EXPECT_FALSE(fs::exists(fixture.store() / "Press Line" / "1"));
  EXPECT_NE(find_message(fixture.log.messages(),
                         "Version policy applied for project 1 of 1 | policy=last_n | "
                         "before=4 | after=1 | updated_after_time_utc="),
            -1);
}

TEST_F(SyncCycle, VersionsDeletedInTheCloudAreRemovedEvenWhenThePolicyWouldSkipThem) {
  run();
  fixture.cloud->versions["p1"].erase(fixture.cloud->versions["p1"].begin());  // a1 gone
  // The policy looks at the newest version alone, and a1 was not among those even before it
  // vanished. Its removal must therefore compare the stored rows with the full cloud listing, not
  // with the list the policy has already shortened.
  VersionPolicy policy{.version_policy = "last_n", .last_n_versions = 1};
  run(std::nullopt, policy);
  EXPECT_EQ(fixture.stored("p1").size(), 1u);
  EXPECT_FALSE(fs::exists(fixture.store() / "Press Line" / "1"));
}

TEST_F(SyncCycle, AChangedStorageFolderGetsTheStoredFilesWithoutDownloads) {
  run();
  int downloads = fixture.cloud->total_downloads();
  // Same database and cloud, but another storage folder. The rows still point into the old one
  // when the cycle starts.
  auto moved = fixture.runtime(fixture.temp / "new-store");
  EXPECT_EQ(run(std::nullopt, {}, &moved), 0);
  EXPECT_EQ(fixture.cloud->total_downloads(), downloads);
  EXPECT_TRUE(fs::exists(fixture.temp / "new-store" / "Press Line" / "2" / "a2.zip"));
  // The row must name the new path. If just the file were brought over, the database would go on
  // referring to the old folder.
  EXPECT_EQ(fixture.stored("p2")["b1"], (fixture.temp / "new-store" / "Robot Cell" / "1" / "b1.zip").string());
}

// Three projects of 48 slow versions would take about nine seconds with
// eight workers; a stop half a second in ends the cycle at once, with every
// recorded version whole and the checkpoint where it was.
TEST_F(SyncCycle, AStopEndsTheCycleSoonKeepingOnlyWholeVersions) {
  fixture.database->set_last_sync_timestamp("2024-01-01T00:00:00Z");
  fixture.cloud->projects.push_back(make_project("p3", "Welding", "2024-02-01T00:00:00Z"));
  // Replaces the default versions by 48 per project. The ids carry the project id, as in "p1-v1",
  // so each version has a URL and a script of its own. Each download takes half a second.
  for (const auto& project : fixture.cloud->projects) {
    auto& versions = fixture.cloud->versions[project.id];
    versions.clear();
    for (int n = 1; n <= 48; ++n) {
      versions.push_back(
          make_version(project.id + "-v" + std::to_string(n), std::to_string(n), "2024-01-05T00:00:00Z"));
      fixture.cloud->script(url_of(versions.back().id),
                            {{DownloadStep::content, "bytes", std::chrono::milliseconds(500)}});
    }
  }
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  int saved = run(std::nullopt, {}, nullptr, stop.get_token());
  // Taken before the join, so that waiting for the helper thread can't add to the measured time.
  auto took = std::chrono::steady_clock::now() - started;
  stopper.join();
  // Three seconds leaves room for a slow machine and is still far below the time a full cycle
  // would need.
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_LT(saved, 3 * 48);
  int recorded = 0;
  for (const auto& project : fixture.cloud->projects) {
    for (const auto& [version_id, location] : fixture.stored(project.id)) {
      ++recorded;
      EXPECT_EQ(test_support::read_file(location), "bytes") << version_id;
    }
  }
  // The returned number must match the rows exactly: a version finished during the stop is either
  // counted and recorded, or neither.
  EXPECT_EQ(recorded, saved);
  EXPECT_EQ(fixture.database->get_last_sync_timestamp(), "2024-01-01T00:00:00Z");
  EXPECT_NE(find_message(fixture.log.messages(),
                         "Not updating last_sync_timestamp because the sync was stopped before it finished"),
            -1);

  // Replaces the slow steps, so the follow-up cycle doesn't have to wait through them. If the
  // stopped cycle saved 8 versions, this one has to fetch 144 - 8 = 136.
  for (const auto& project : fixture.cloud->projects)
    for (const auto& version : fixture.cloud->versions[project.id]) fixture.cloud->script(url_of(version.id), {});
  EXPECT_EQ(run(), 3 * 48 - saved) << "the next cycle fetches the rest";
}

// Project names that give one folder must not give one file: retention of
// one project would delete the other's file, or a download overwrite it.
TEST(SyncCycleLocations, ProjectsSharingAFolderKeepTheirOwnFilesThroughRetention) {
  // One pair differs by a character that can't be part of a folder name, the other by a trailing
  // dot.
  const std::vector<std::pair<std::string, std::string>> name_pairs = {{"A/B", "A_B"}, {"Line.", "Line"}};
  for (const auto& [first, second] : name_pairs) {
    EngineFixture own;
    own.cloud->projects = {make_project("pa", first, "2024-01-01T00:00:00Z"),
                           make_project("pb", second, "2024-01-01T00:00:00Z")};
    // Version numbers and file names are equal in both projects as well, so nothing but the ids
    // could keep the paths apart.
    for (const std::string project_id : {"pa", "pb"})
      own.cloud->versions[project_id] = {make_version(project_id + "1", "1", "2024-01-02T00:00:00Z", "line.zap17"),
                                         make_version(project_id + "2", "2", "2024-01-03T00:00:00Z", "line.zap17")};
    VersionPolicy policy{.version_policy = "last_n", .last_n_versions = 1, .delete_older_versions = true};
    // The second pass matters because retention then works on rows and files that already exist,
    // and must again leave the namesake's file alone.
    for (int cycle = 0; cycle < 2; ++cycle) {
      ProjectSyncCycle(own.runtime(), nullptr).run(std::nullopt, policy);
      for (const std::string project_id : {"pa", "pb"}) {
        auto rows = own.stored(project_id);
        ASSERT_EQ(rows.size(), 1u) << first << " / " << second;
        ASSERT_TRUE(rows.contains(project_id + "2")) << first << " / " << second;
        // The default download body contains the URL it came from, so reading the file tells which
        // project's version it really holds. The path alone would not show an overwrite.
        EXPECT_EQ(test_support::read_file(rows[project_id + "2"]), "content of " + url_of(project_id + "2"))
            << first << " / " << second << " cycle " << cycle;
      }
    }
  }
}

// Two projects of one name with version 1 of one file name: whichever is
// synced first, alone or together, in later cycles too, each row keeps
// pointing at a file of its own bytes, and nothing is downloaded again.
TEST(SyncCycleLocations, NamesakesKeepTheirOwnFilesAcrossCyclesInEitherOrder) {
  const std::vector<std::vector<std::string>> orders = {{"pa", "pb"}, {"pb", "pa"}};
  for (const auto& order : orders) {
    SCOPED_TRACE(order.front() + " first");
    // A new fixture per order, since who gets the plain folder depends on who was synced first.
    EngineFixture own;
    for (const std::string project_id : {"pa", "pb"}) {
      own.cloud->projects.push_back(make_project(project_id, "Line", "2024-01-01T00:00:00Z"));
      own.cloud->versions[project_id] = {make_version(project_id + "1", "1", "2024-01-02T00:00:00Z", "line.zap17")};
    }
    auto cycle = [&](std::optional<std::vector<std::string>> selection) {
      ProjectSyncCycle(own.runtime(), nullptr).run(selection, {});
    };
    // Each project is synced alone, then both together. During the second call the first project
    // is not selected, yet its file already occupies the folder and must be respected.
    cycle(std::vector<std::string>{order[0]});
    cycle(std::vector<std::string>{order[1]});
    cycle(std::nullopt);
    auto first = own.stored(order[0])[order[0] + "1"], second = own.stored(order[1])[order[1] + "1"];
    // The version synced first gets the plain folder, and the later one gets its version id added.
    // With the order pa, pb these are "Line/1" and "Line/1 (pb1)".
    EXPECT_EQ(fs::path(first).parent_path(), own.store() / "Line" / "1");
    EXPECT_EQ(fs::path(second).parent_path(), own.store() / "Line" / ("1 (" + order[1] + "1)"));
    EXPECT_EQ(test_support::read_file(first), "content of " + url_of(order[0] + "1"));
    EXPECT_EQ(test_support::read_file(second), "content of " + url_of(order[1] + "1"));
    // Two downloads over three cycles: the joint cycle accepts both locations as they are.
    EXPECT_EQ(own.cloud->total_downloads(), 2);
  }
}

// A store written before namesakes were kept apart: both rows record one
// file. The next cycle forgets that location for both and downloads each
// version into a file of its own; the cycle after downloads nothing.
TEST(SyncCycleLocations, AFileTwoProjectsShareIsSeparatedByTheNextCycle) {
  EngineFixture own;
  const std::string shared = (own.store() / "Line" / "1" / "line.zap17").string();
  for (const std::string project_id : {"pa", "pb"}) {
    auto project = make_project(project_id, "Line", "2024-01-01T00:00:00Z");
    auto version = make_version(project_id + "1", "1", "2024-01-02T00:00:00Z", "line.zap17");
    own.cloud->projects.push_back(project);
    own.cloud->versions[project_id] = {version};
    own.database->save_project(project);
    own.database->save_version(project_id, version, shared);
  }
  // The single file holds pb1's bytes, so pa1's row points at foreign content. The cycle doesn't
  // try to find out whose file it is, which is why it saves 2 versions and not 1.
  test_support::write_file(shared, "content of " + url_of("pb1"));

  EXPECT_EQ(ProjectSyncCycle(own.runtime(), nullptr).run(std::nullopt, {}), 2);
  auto a = own.stored("pa")["pa1"], b = own.stored("pb")["pb1"];
  EXPECT_NE(a, b);
  EXPECT_EQ(test_support::read_file(a), "content of " + url_of("pa1"));
  EXPECT_EQ(test_support::read_file(b), "content of " + url_of("pb1"));
  EXPECT_NE(find_message(own.log.messages(), "Stored file " + shared +
                                                 " was recorded for more than one version; each of them is "
                                                 "downloaded again into a file of its own"),
            -1);
  EXPECT_EQ(ProjectSyncCycle(own.runtime(), nullptr).run(std::nullopt, {}), 0);
  EXPECT_EQ(own.cloud->total_downloads(), 2);
}

TEST(ProjectChangedSinceSync, ComparesParsedTimes) {
  struct Case {
    std::string project_time;
    std::string checkpoint;
    bool changed;
  };
  // Times are compared as instants: 10:00+02:00 is 08:00 UTC and so before 09:00. Equal times mean
  // unchanged. The two sides treat unreadable text differently: a project time that can't be
  // parsed, such as the one with seven fractional digits, counts as unchanged, while a missing or
  // unreadable checkpoint counts as changed.
  const std::vector<Case> cases = {
      {"2024-03-07T10:00:00Z", "2024-03-07T09:00:00+00:00", true},
      {"2024-03-07T10:00:00Z", "2024-03-07T10:00:00+00:00", false},
      {"2024-03-07T10:00:00+02:00", "2024-03-07T09:00:00Z", false},
      {"2024-03-07T10:00:00.1234567Z", "2024-03-07T09:00:00Z", false},
      {"", "2024-03-07T09:00:00Z", false},
      {"2024-03-07T10:00:00Z", "", true},
      {"2024-03-07T10:00:00Z", "not a time", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_is_project_changed_since_sync(c.project_time, c.checkpoint), c.changed)
        << c.project_time << " vs " << c.checkpoint;
}

TEST(ProjectDisplayName, NameElseId) {
  // Both name and id are trimmed, and a name of nothing but spaces is treated as missing.
  EXPECT_EQ(_project_display_name(make_project(" id ", "  Line 1 ")), "Line 1");
  EXPECT_EQ(_project_display_name(make_project(" id ", "   ")), "id");
}

// What each project's figures tell while the cycle runs, in the order heard.
class ProjectFigures {
 public:
  // The returned function holds a pointer to this object, so the object must outlive any cycle
  // that uses it. The lock is there because figures may arrive from a thread other than the
  // test's.
  ProjectTransferCallback callback() {
    return [this](const ProjectTransfer& figures) {
      std::lock_guard lock(mutex_);
      heard_.push_back(figures);
    };
  }
  // Hands out a copy made under the lock, so the caller can walk through it without holding the
  // mutex.
  std::vector<ProjectTransfer> heard() const {
    std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ProjectTransfer> heard_;
};

// Reads the number after "total=" in the first message find_message reports; stod stops at the
// first character that doesn't belong to the number. A missing message gives -1.0, which fails the
// lower bounds in the test below. The prefix passed in should contain "total=", so that a message
// found is sure to have it.
double logged_total_seconds(const std::vector<std::string>& messages, const std::string& prefix) {
  int at = find_message(messages, prefix);
  if (at < 0) return -1.0;
  const std::string& line = messages[static_cast<std::size_t>(at)];
  return std::stod(line.substr(line.find("total=") + 6));
}

TEST_F(SyncCycle, ProgressNamesTheProjectWhoseFilesAreMovingAndItsTimingEndsAtItsLastFile) {
  // Project 1's files are still moving while project 2 is prepared, slowly.
  fixture.cloud->script(url_of("a1"), {{DownloadStep::content, "one", std::chrono::milliseconds(150)}});
  fixture.cloud->during_versions_listing = [](const std::string& project_id) {
    if (project_id == "p2") std::this_thread::sleep_for(std::chrono::milliseconds(400));
  };
  // Both callbacks append to one list and may run on different threads; the shared mutex keeps the
  // list intact and gives the events a single order.
  std::mutex mutex;
  std::vector<std::string> order;
  ProjectFigures figures;
  ProjectSyncCycle cycle(
      fixture.runtime(),
      [&](const nlohmann::ordered_json& p) {
        std::lock_guard lock(mutex);
        order.push_back("announced " + p["project"].get<std::string>());
      },
      nullptr,
      [&](const ProjectTransfer& p) {
        if (!p.finished) return;
        std::lock_guard lock(mutex);
        order.push_back("finished " + p.project_name);
      });
  EXPECT_EQ(cycle.run(std::nullopt, {}), 3);
  // Project 2 is announced after its slow preparation, not at the start of it. Otherwise it would
  // be shown as current while project 1's file was still moving.
  EXPECT_EQ(order, (std::vector<std::string>{"announced Press Line", "finished Press Line", "announced Robot Cell",
                                             "finished Robot Cell"}));
  auto messages = fixture.log.messages();
  double first = logged_total_seconds(messages, "project 1 of 2 timing | total=");
  // The bounds sit around the 150 ms download. A timer that ran until project 2 was prepared would
  // show at least 0.4 and break the upper one.
  EXPECT_GE(first, 0.14);
  EXPECT_LT(first, 0.35) << "project 1 is blamed for project 2's preparation";
  // Project 2's own total does include the 400 ms its listing took.
  EXPECT_GE(logged_total_seconds(messages, "project 2 of 2 timing | total="), 0.39);
}

TEST_F(SyncCycle, BytesShowWhileAFileDownloadsAndAFailedAttemptIsNotCountedTwice) {
  const std::string body(1000, 'x');
  fixture.cloud->versions["p1"] = {make_version("a1", "1", "2024-01-10T00:00:00Z")};
  fixture.cloud->versions["p1"][0].file_size = static_cast<std::int64_t>(body.size());
  fixture.cloud->versions["p2"] = {};
  // The first attempt breaks off after part of the body and the retry delivers all of it. Adding
  // both up would give 1500 bytes for a file of 1000.
  fixture.cloud->script(url_of("a1"), {{DownloadStep::fail_mid_stream, body}, {DownloadStep::content, body}});
  ProjectFigures figures;
  TransferProgress last;
  ProjectSyncCycle cycle(
      fixture.runtime(), nullptr, [&](const TransferProgress& t) { last = t; }, figures.callback());
  EXPECT_EQ(cycle.run(std::nullopt, {}), 1);
  auto heard = figures.heard();
  ASSERT_GE(heard.size(), 3U);
  // The first chunk of the first attempt is heard before anything is recorded.
  EXPECT_EQ(heard.front().project_id, "p1");
  EXPECT_FALSE(heard.front().finished);
  // Half the body, sent by the attempt that is about to fail. It is reported while versions_done
  // is still 0.
  EXPECT_EQ(heard.front().bytes_done, 500);
  EXPECT_EQ(heard.front().versions_done, 0);
  EXPECT_EQ(heard.front().bytes_total, 1000);
  auto finished_p1 = std::find_if(heard.begin(), heard.end(),
                                  [](const ProjectTransfer& p) { return p.finished && p.project_id == "p1"; });
  ASSERT_NE(finished_p1, heard.end());
  // The 500 bytes of the failed attempt have been taken back out, leaving the size of the file.
  EXPECT_EQ(finished_p1->bytes_done, 1000);
  EXPECT_EQ(finished_p1->versions_done, 1);
  EXPECT_EQ(finished_p1->versions_failed, 0);
  // Project 2 has no versions here but still gets its finished report, so a listener sees it end
  // like the others.
  EXPECT_EQ(heard.back().project_name, "Robot Cell");
  EXPECT_TRUE(heard.back().finished);
  // The cycle-wide count follows the same rule: 1000, without the bytes of the abandoned attempt.
  EXPECT_EQ(heard.back().cycle_bytes_received, 1000);
  EXPECT_EQ(last.bytes_received, 1000);
  EXPECT_EQ(last.bytes_done, 1000);
}

}  // namespace
}  // namespace vyn_sync
