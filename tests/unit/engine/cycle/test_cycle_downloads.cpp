/*
 * Runs the download of one version and of a project's whole version list against a scripted cloud,
 * then checks the returned result, the stored files, the database records and the log text. Each
 * scenario first scripts the answers for a version's URL, then takes a runtime from the fixture,
 * adjusts its limits and makes the call. The single-version tests cover attempts, pauses and
 * stopping. The project tests share a test class with three versions and cover queueing, recording
 * order, the worker limit and a database that refuses to record. Log wording is part of what is
 * checked, so rewording a message in the engine breaks these tests.
 */
#include "vyn_sync/engine/cycle/cycle_downloads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "support/sync_engine_fixtures.hpp"

namespace vyn_sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::count_messages;
using test_support::DownloadStep;
using test_support::EngineFixture;
using test_support::find_message;
using test_support::make_project;
using test_support::make_version;
using test_support::read_file;
using test_support::url_of;

// The name doubles as a folder: stored files are expected under store / "Press Line" / version
// number / file name.
const ProjectData PROJECT = make_project("p1", "Press Line", "2024-01-01T00:00:00Z");

// Each row is a list of scripted answers, one per attempt, with the result they must give. When
// both attempts fail, the error comes from the second: no content followed by a broken stream
// reports "connection reset", not the missing content.
TEST(DownloadAndStoreVersion, TwoAttemptsThenTheLastErrorCounts) {
  struct Case {
    std::vector<DownloadStep> steps;
    bool success;
    int attempts;
    std::string error;
    // Not the same as the number of failed attempts: empty answers and time-outs add no such line,
    // while connection errors, broken streams and wrong sizes add one each.
    int raised_warnings;         // "download raised an exception" lines
    // Kept last with a default so that rows which don't care about the size can leave it out.
    std::int64_t file_size = 0;  // the version's size; 0: not known
  };
  const std::vector<Case> cases = {
      {{{DownloadStep::content, "bytes"}}, true, 1, "", 0},
      {{{DownloadStep::no_content}, {DownloadStep::no_content}}, false, 2, "download_stream returned no content", 0},
      {{{DownloadStep::connect_error}, {DownloadStep::content, "bytes"}}, true, 2, "", 1},
      {{{DownloadStep::timeout}, {DownloadStep::timeout}}, false, 2, "operation timed out", 0},
      {{{DownloadStep::no_content}, {DownloadStep::fail_mid_stream, "partial bytes"}}, false, 2, "connection reset", 1},
      // A whole answer with another byte count than the version's is no
      // download of it.
      {{{DownloadStep::content, "bytes"}}, true, 1, "", 0, 5},
      {{{DownloadStep::content, "byt"}, {DownloadStep::content, "byt"}},
       false,
       2,
       "Download ended after 3 of the version's 5 bytes",
       2,
       5},
      {{{DownloadStep::content, "bytes and more"}, {DownloadStep::content, "bytes"}}, true, 2, "", 1, 5},
      {{{DownloadStep::content, "bytes and more"}, {DownloadStep::content, "bytes and more"}},
       false,
       2,
       "Download is longer than the version's 5 bytes",
       2,
       5},
  };
  // A new fixture per row keeps scripts, stored files and log lines of one row from reaching the
  // next; the printed index tells which row failed.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EngineFixture fixture;
    auto version = make_version("v1", "1", "2024-01-02T00:00:00Z", "line.zap17");
    version.file_size = c.file_size;
    fixture.cloud->script(url_of("v1"), c.steps);
    auto runtime = fixture.runtime();
    runtime.downloads.transient_retry_count = 0;  // the plain retry alone
    auto result = _download_and_store_version(runtime, PROJECT, version);
    EXPECT_EQ(result.success, c.success) << i;
    EXPECT_EQ(result.attempts, c.attempts) << i;
    EXPECT_EQ(result.error, c.error) << i;
    fs::path expected_file = fixture.store() / "Press Line" / "1" / "line.zap17";
    if (c.success) {
      EXPECT_EQ(result.location, expected_file.string()) << i;
      // Rows that succeed all end with the answer "bytes", so one fixed text serves them. In the
      // row that first gets "bytes and more", this also proves that nothing of the rejected answer
      // stays in the file.
      EXPECT_EQ(read_file(expected_file), "bytes") << i;
    } else {
      EXPECT_EQ(result.location, "") << i;
      EXPECT_FALSE(fs::exists(expected_file)) << "a failed download leaves no partial file " << i;
    }
    auto messages = fixture.log.messages();
    // With a limit of two attempts there is at most one retry line, so attempts - 1 gives 0 or 1.
    EXPECT_EQ(count_messages(messages, "retrying download for version v1 | attempt 2 of 2"), c.attempts - 1) << i;
    EXPECT_EQ(count_messages(messages, "download raised an exception for version v1: "), c.raised_warnings) << i;
  }
}

// Failures that may pass get more attempts after growing pauses; a refusal
// that will not pass gets the plain retry alone.
TEST(DownloadAndStoreVersion, PassingFailuresAreTriedAgainAfterPauses) {
  // The fields are the kind of answer, its content, a delay and the HTTP status; a refusal has no
  // content, hence the empty text.
  const DownloadStep refused_503{DownloadStep::refused, "", 0ms, 503};
  const DownloadStep refused_404{DownloadStep::refused, "", 0ms, 404};
  const DownloadStep bytes{DownloadStep::content, "bytes"};
  struct Case {
    const char* name;
    std::vector<DownloadStep> steps;
    bool success;
    int attempts;
    std::string error;
  };
  // The number of steps equals the expected attempts in each row. The second row mixes a reset, a
  // time-out and a 503 before the content, so different passing failures draw on the same limit: 3
  // failures + 1 success = 4 attempts.
  const std::vector<Case> cases = {
      {"5xx then success", {refused_503, bytes}, true, 2, ""},
      {"reset, time-out, 5xx, then success",
       {{DownloadStep::fail_mid_stream, "partial bytes"}, {DownloadStep::timeout}, refused_503, bytes},
       true,
       4,
       ""},
      {"5xx until the retries are used up",
       {refused_503, refused_503, refused_503, refused_503, refused_503},
       false,
       5,
       "File download failed with status 503"},
      {"a refusal is retried once, at once",
       {refused_404, refused_404},
       false,
       2,
       "File download failed with status 404"},
  };
  for (const auto& c : cases) {
    EngineFixture fixture;
    auto version = make_version("v1", "1", "2024-01-02T00:00:00Z", "line.zap17");
    fixture.cloud->script(url_of("v1"), c.steps);
    auto runtime = fixture.runtime();
    // Short enough to keep the test quick even with growing pauses, and visible in the log as
    // "after 20 ms".
    runtime.downloads.retry_backoff = 20ms;
    auto result = _download_and_store_version(runtime, PROJECT, version);
    EXPECT_EQ(result.success, c.success) << c.name;
    EXPECT_EQ(result.attempts, c.attempts) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
    auto messages = fixture.log.messages();
    // Looks at the first pause alone, so the count is 1 however many attempts follow. The 404 row
    // expects 0 although it is tried twice, because its retry comes without a pause.
    EXPECT_EQ(count_messages(messages, "retrying download for version v1 | attempt 2 of 5 | after 20 ms"),
              c.steps.front().kind == DownloadStep::refused && c.steps.front().status == 404 ? 0 : 1)
        << c.name;
  }
}

TEST(DownloadAndStoreVersion, AStopEndsThePauseBeforeTheNextAttempt) {
  EngineFixture fixture;
  auto version = make_version("v1", "1", "2024-01-02T00:00:00Z", "line.zap17");
  fixture.cloud->script(url_of("v1"), {{DownloadStep::refused, "", 0ms, 503}});
  std::stop_source stop;
  auto runtime = fixture.runtime();
  // Far longer than the 10 s limit checked below, so a pause that ignored the stop could not pass
  // unnoticed.
  runtime.downloads.retry_backoff = 60s;
  runtime.stop = stop.get_token();
  // Requests the stop from another thread because the download call blocks this one; 200 ms leaves
  // time for the 503 to arrive and the pause to begin.
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  auto result = _download_and_store_version(runtime, PROJECT, version);
  // The thread uses the local stop source by reference and must be joined before that goes out of
  // scope; destroying a joinable std::thread would also end the program.
  stopper.join();
  EXPECT_FALSE(result.success);
  // One attempt means the stop ended the retries as well as the pause: no second request was made.
  EXPECT_EQ(result.attempts, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the pause outlived the stop";
}

// GoogleTest builds a new object for each test, so claims, database and log start fresh every
// time.
class DownloadVersionsForProject : public ::testing::Test {
 protected:
  EngineFixture fixture;
  VersionLocationClaims claims;
  // The newest version, v2, stands in the middle, so taking the time of the first or last entry
  // would give a wrong newest timestamp.
  std::vector<ProjectVersion> versions = {
      make_version("v1", "1", "2024-01-03T00:00:00Z"),
      make_version("v2", "2", "2024-01-05T00:00:00Z"),
      make_version("v3", "3", "2024-01-04T00:00:00Z"),
  };
};

TEST_F(DownloadVersionsForProject, QueuesEverythingFirstThenRecordsInCompletionOrder) {
  // The delays reverse the list order on completion. v3 has no script and still downloads, at
  // once.
  fixture.cloud->script(url_of("v1"), {{DownloadStep::content, "one", 300ms}});
  fixture.cloud->script(url_of("v2"), {{DownloadStep::content, "two", 100ms}});
  // {1, 1} gives the project's position and the project count for the log, and "2024-01-01" is the
  // newest time known so far, which the summary may only move forward.
  auto summary = _download_versions_for_project(fixture.runtime(), PROJECT, versions, {1, 1}, "2024-01-01", claims);
  EXPECT_EQ(summary.saved_versions, 3);
  EXPECT_FALSE(summary.had_failures);
  EXPECT_EQ(summary.newest_timestamp, "2024-01-05T00:00:00Z");
  EXPECT_EQ(fixture.stored("p1").size(), 3u);
  EXPECT_EQ(read_file(fixture.stored("p1")["v1"]), "one");

  auto messages = fixture.log.messages();
  int last_queued = find_message(messages, "queued download for project 1 of 1 | version 3 of 3 | 3 | size=0.00 MB");
  int first_stored = find_message(messages, "stored project 1 of 1 | version");
  // A missing line has index -1, which would satisfy the comparison below, so it must be ruled out
  // first. A missing stored line needs no such check, as -1 is never above a found index.
  ASSERT_NE(last_queued, -1);
  EXPECT_LT(last_queued, first_stored);
  // v3 (no delay) finishes before v2 (100 ms) before v1 (300 ms).
  int v3 = find_message(messages, "stored project 1 of 1 | version 3 of 3 | 3 | attempts=1 | duration=");
  int v2 = find_message(messages, "stored project 1 of 1 | version 2 of 3 | 2 | attempts=1 | duration=");
  int v1 = find_message(messages, "stored project 1 of 1 | version 1 of 3 | 1 | attempts=1 | duration=");
  // Checking v3 against -1 is enough: the rising order then forces the other two to have been
  // found.
  EXPECT_TRUE(v3 != -1 && v3 < v2 && v2 < v1) << v3 << " " << v2 << " " << v1;
}

TEST_F(DownloadVersionsForProject, AFailedVersionIsNotRecordedAndDoesNotMoveTheNewestTime) {
  fixture.cloud->script(url_of("v2"), {{DownloadStep::no_content}, {DownloadStep::no_content}});
  auto summary = _download_versions_for_project(fixture.runtime(), PROJECT, versions, {2, 3}, "", claims);
  EXPECT_EQ(summary.saved_versions, 2);
  EXPECT_TRUE(summary.had_failures);
  // v2 has the latest time, 5 January, but failed, so the newest time comes from v3, 4 January.
  // Counting v2 would make the summary claim a version that was not stored.
  EXPECT_EQ(summary.newest_timestamp, "2024-01-04T00:00:00Z");
  EXPECT_FALSE(fixture.stored("p1").contains("v2"));
  auto messages = fixture.log.messages();
  EXPECT_NE(find_message(messages, "download failed for project 2 of 3 | version 2 of 3 | 2 | attempts=2 | duration="),
            -1);
}

TEST_F(DownloadVersionsForProject, NeverRunsMoreThanTheWorkerLimit) {
  std::vector<ProjectVersion> many;
  for (int i = 0; i < 12; ++i) {
    many.push_back(make_version("m" + std::to_string(i), std::to_string(i), "2024-01-01T00:00:00Z"));
    // The 20 ms delay makes downloads overlap; with instant answers the peak could stay at one and
    // the test would show nothing.
    fixture.cloud->script(url_of(many.back().id), {{DownloadStep::content, "x", 20ms}});
  }
  auto runtime = fixture.runtime();
  runtime.downloads.download_workers = 3;
  auto summary = _download_versions_for_project(runtime, PROJECT, many, {1, 1}, "", claims);
  EXPECT_EQ(summary.saved_versions, 12);
  EXPECT_LE(fixture.cloud->max_parallel_downloads(), 3);
  // The lower bound catches downloads run one after another, which would also respect the limit.
  // It is 2 rather than 3 because reaching the full limit depends on thread timing.
  EXPECT_GE(fixture.cloud->max_parallel_downloads(), 2);
}

// The real database, except that recording downloads fails.
class FailingRecords : public ProjectDatabase {
 public:
  explicit FailingRecords(std::shared_ptr<ProjectDatabase> real) : real_(std::move(real)) {}
  // The one override that does not forward. Saving a single version still works, so the test below
  // passes only if downloads are recorded through this batch call.
  void save_versions(const std::string&, const std::vector<VersionLocation>&) override {
    throw std::runtime_error("database is locked");
  }
  void save_project(const ProjectData& project) override { real_->save_project(project); }
  void save_version(const std::string& p, const ProjectVersion& v, const std::string& l) override {
    real_->save_version(p, v, l);
  }
  std::string get_last_sync_timestamp() override { return real_->get_last_sync_timestamp(); }
  void set_last_sync_timestamp(const std::string& t) override { real_->set_last_sync_timestamp(t); }
  std::vector<nlohmann::ordered_json> get_history() override { return real_->get_history(); }
  std::vector<nlohmann::ordered_json> get_versions_for_project(const std::string& p) override {
    return real_->get_versions_for_project(p);
  }
  void delete_version(const std::string& v) override { real_->delete_version(v); }
  void forget_version_location(const std::string& l, bool f) override { real_->forget_version_location(l, f); }
  void save_checkout_state(const ProjectCheckoutState& s) override { real_->save_checkout_state(s); }
  std::optional<ProjectCheckoutState> get_checkout_state(const std::string& p) override {
    return real_->get_checkout_state(p);
  }
  std::vector<ProjectCheckoutState> get_all_checkout_states() override { return real_->get_all_checkout_states(); }
  void delete_checkout_state(const std::string& p) override { real_->delete_checkout_state(p); }

 private:
  // Shared with the fixture, so a test can look in the real database for what was recorded despite
  // the wrapper.
  std::shared_ptr<ProjectDatabase> real_;
};

TEST_F(DownloadVersionsForProject, ADatabaseErrorReachesTheCallerOnceQueuedDownloadsFinished) {
  // v1 and v2 finish at once and hit the database error while v3 is still downloading.
  fixture.cloud->script(url_of("v3"), {{DownloadStep::content, "slow", 400ms}});
  auto runtime = fixture.runtime();
  runtime.project_database = std::make_shared<FailingRecords>(fixture.database);
  EXPECT_THROW(_download_versions_for_project(runtime, PROJECT, versions, {1, 1}, "", claims), std::runtime_error);
  // Checked right after the exception, with no waiting, so the file can be there only if the call
  // held the error back until v3 had finished.
  EXPECT_TRUE(fs::exists(fixture.store() / "Press Line" / "3" / "v3.zip")) << "the slow download was not abandoned";
  EXPECT_TRUE(fixture.stored("p1").empty());
}

TEST_F(DownloadVersionsForProject, NothingToDownloadTouchesNothing) {
  auto summary = _download_versions_for_project(fixture.runtime(), PROJECT, {}, {1, 1}, "2024-01-01", claims);
  EXPECT_EQ(summary.saved_versions, 0);
  EXPECT_EQ(summary.newest_timestamp, "2024-01-01");
  // Exact zeros, not small values: with an empty list no measured time may be added at all.
  EXPECT_EQ(summary.database_seconds, 0.0);
  EXPECT_EQ(summary.download_seconds, 0.0);
}

}  // namespace
}  // namespace vyn_sync
