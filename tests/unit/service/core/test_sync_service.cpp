/*
 * Runs the sync service against a scripted cloud and checks what it reports while idle, during a
 * sync and after one. Most tests configure the fixture, build a service with make_service, start
 * or trigger it, and poll until it is idle, because syncs run in the background. Two events steer
 * the timing: a cleared cloud->open holds a sync in its project listing, and cloud->listening
 * tells that it got there. Scheduler tests shorten the "minute" passed to make_service, so that
 * intervals pass in fractions of a second. The later tests hold a token refresh open or feed the
 * real lock-event listener.
 */
#include "vyn_sync/service/core/sync_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#ifndef _WIN32
#include "support/appsync_peer.hpp"
#endif
#include "support/env_guard.hpp"
#include "support/jwt_fixture.hpp"
#include "support/service_fixtures.hpp"
#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/event.hpp"
#include "vyn_sync/util/time_text.hpp"

namespace vyn_sync {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::find_message;
using test_support::make_version;
using test_support::ServiceFixture;
using test_support::wait_until;

// Returns the keys in the order the map holds them, which for an ordered_json is the order of
// insertion.
std::vector<std::string> keys_of(const nlohmann::ordered_json& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map.items()) keys.push_back(key);
  return keys;
}

class SyncServiceTest : public ::testing::Test {
 protected:
  ServiceFixture fixture;

  // Tells only that no sync is running; the scheduler and the listener may still be up. Tests pair
  // it with a cycle count where a sync has yet to begin, since a service that has not started one
  // is idle too.
  static bool idle(const SyncService& service) { return !service.is_sync_running(); }
};

TEST_F(SyncServiceTest, StatusBeforeAnySync) {
  auto service = fixture.make_service();
  auto status = service->get_status();
  // The whole list is compared, so a key that is added, dropped or moved fails here.
  EXPECT_EQ(keys_of(status),
            (std::vector<std::string>{"service_running", "sync_running", "scheduler_running", "last_sync_started_at",
                                      "last_sync_finished_at", "last_error", "sync_progress", "sync_status",
                                      "lock_event_revision", "lock_events_connected", "last_sync_result"}));
  EXPECT_EQ(status["sync_running"], false);
  EXPECT_EQ(status["scheduler_running"], false);
  EXPECT_EQ(status["last_sync_started_at"], "");
  EXPECT_EQ(status["last_sync_finished_at"], "");
  EXPECT_EQ(status["sync_status"], "Idle");
  EXPECT_EQ(status["sync_progress"].dump(),
            R"({"state":"idle","message":"Idle","project_index":0,"total_projects":0,"project":""})");
  EXPECT_EQ(status["lock_event_revision"], 0);
  // The outcome is empty rather than "up_to_date" until a first sync has ended.
  EXPECT_EQ(status["last_sync_result"]["outcome"], "");
  EXPECT_EQ(service->get_transfer_status().dump(),
            R"({"sync_running":false,"project_index":0,"total_projects":0,"project":"","versions_done":0,)"
            R"("versions_total":0,"bytes_done":0,"bytes_expected":0,"versions_failed":0,"versions_skipped":0})");
}

TEST_F(SyncServiceTest, ManualOnlyIntervalsNeverSyncOnTheirOwn) {
  for (int interval : {0, -5}) {
    fixture.configure(interval);
    // The cloud outlives each service of this loop, so its count has to start from zero for the
    // second interval.
    fixture.cloud->cycles = 0;
    auto service = fixture.make_service(10ms);
    service->start();
    std::this_thread::sleep_for(300ms);  // thirty "minutes"
    // No sync at all, not even at start-up: with a manual-only interval, start() does not run one.
    EXPECT_EQ(fixture.cloud->cycles, 0) << interval;
    // Triggers still work.
    EXPECT_EQ(service->trigger_sync_now()["accepted"], true);
    ASSERT_TRUE(wait_until([&] { return idle(*service); }));
    EXPECT_EQ(fixture.cloud->cycles, 1) << interval;
  }
  EXPECT_NE(find_message(fixture.log.messages(), "Sync service interval set to manual only"), -1);
}

TEST_F(SyncServiceTest, AShorterIntervalRestartsTheWaitWithoutSyncingAtTheChange) {
  fixture.configure(30);
  auto service = fixture.make_service(100ms);  // 30 minutes: 3 s; 5 minutes: 0.5 s
  service->start();
  ASSERT_TRUE(wait_until([&] { return fixture.cloud->cycles == 1 && idle(*service); }));  // the start-up sync

  fixture.set_interval(5);
  // Taken before the settings are applied, so the time measured below can only be longer than the
  // new wait, never shorter.
  auto changed = Clock::now();
  service->update_from_settings();
  // Applying the shorter interval must not itself start a sync; the count is still the one from
  // start-up.
  EXPECT_EQ(fixture.cloud->cycles, 1);
  // The limit stays below the 3 s of the old interval, so a sync within it comes from the new one.
  ASSERT_TRUE(wait_until([&] { return fixture.cloud->cycles == 2; }, 2500ms));
  // Five "minutes" of 100 ms: the new wait runs in full from the change and is not shortened by
  // the time already waited.
  EXPECT_GE(Clock::now() - changed, 500ms);
  EXPECT_NE(find_message(fixture.log.messages(), "Sync service scheduler interval changed from 30 to 5 minute(s)"), -1);
}

TEST_F(SyncServiceTest, AnIntervalAfterManualOnlyEndsTheUnlimitedWait) {
  fixture.configure(0);
  auto service = fixture.make_service(50ms);  // 10 minutes: 0.5 s
  service->start();
  // Gives the scheduler time to enter its unlimited wait, so that the change has to wake it.
  std::this_thread::sleep_for(100ms);
  fixture.set_interval(10);
  auto changed = Clock::now();
  service->update_from_settings();
  EXPECT_EQ(fixture.cloud->cycles, 0);  // no start-up sync for the change
  ASSERT_TRUE(wait_until([&] { return fixture.cloud->cycles == 1; }));
  // Ten "minutes" of 50 ms, counted from the change.
  EXPECT_GE(Clock::now() - changed, 500ms);
}

TEST_F(SyncServiceTest, ASecondTriggerWhileOneRunsIsRefused) {
  fixture.configure();
  auto service = fixture.make_service();
  // The answer comes back at once with sync_running already true, so a caller may poll for idle
  // straight after a trigger without mistaking a sync not yet begun for a finished one.
  EXPECT_EQ(service->trigger_sync_now().dump(), R"({"accepted":true,"sync_running":true,"message":"Sync started"})");
  ASSERT_TRUE(wait_until([&] { return idle(*service); }));
  // The finished sync's figures stay readable, its project figures too: a
  // reader polling just after the end sees where it finished, not "1/0".
  EXPECT_EQ(service->get_status()["sync_progress"]["total_projects"], 0);
  EXPECT_EQ(service->get_transfer_status().dump(),
            R"({"sync_running":false,"project_index":1,"total_projects":1,"project":"Press Line","versions_done":1,)"
            R"("versions_total":1,"bytes_done":4096,"bytes_expected":4096,"versions_failed":0,"versions_skipped":0})");

  fixture.cloud->open.clear();  // the next sync waits in its project listing
  // Accepted with the id trimmed. This sync now hangs in its listing, so the calls that follow all
  // meet a running one.
  auto first = service->trigger_project_sync_now(" p1 ");
  auto second = service->trigger_sync_now();
  EXPECT_EQ(first.dump(),
            R"({"accepted":true,"sync_running":true,"message":"Project sync started","project_id":"p1"})");
  EXPECT_EQ(second.dump(), R"({"accepted":false,"sync_running":true,"message":"Sync already running"})");
  // A refused project sync gives the same answer as a refused full sync, without a project_id.
  EXPECT_EQ(service->trigger_project_sync_now("p1"), second);
  // A blank id throws even though a sync is running, so the id is checked before the service looks
  // for a running sync.
  EXPECT_THROW(service->trigger_project_sync_now("  "), InvalidArgument);
  // During a running sync, sync_now neither waits nor starts another; it hands back what the
  // history already holds.
  EXPECT_EQ(service->sync_now()["version_id"], "a1");  // the newest history entry
  EXPECT_FALSE(service->startup_sync_if_ready());
  auto status = service->get_status();
  EXPECT_EQ(status["sync_running"], true);
  EXPECT_EQ(status["sync_progress"]["state"], "starting");
  auto restarted = service->get_transfer_status();  // a new sync starts from zero
  EXPECT_EQ(restarted["versions_done"], 0);
  EXPECT_EQ(restarted["total_projects"], 0);
  EXPECT_EQ(restarted["project"], "");

  fixture.cloud->open.set();
  ASSERT_TRUE(wait_until([&] { return idle(*service); }));
  // One cycle from the first trigger and one from the project sync: the refused calls added none.
  EXPECT_EQ(fixture.cloud->cycles, 2);
  EXPECT_NE(find_message(fixture.log.messages(), "Project sync ignored; sync already running"), -1);
}

TEST_F(SyncServiceTest, ASyncThatRaisesEndsAsAFailedRun) {
  fixture.configure();
  auto service = fixture.make_service();
  fixture.cloud->projects_error = "Failed to fetch projects: HTTP 500";
  // The direct call does not throw. The failure comes back as an entry shaped like a history row,
  // with the error as its commit message.
  auto notice = service->sync_now();
  EXPECT_EQ(notice["project"], "Sync Failed");
  EXPECT_EQ(notice["commit_message"], "Failed to fetch projects: HTTP 500");

  // The same error in a background sync has no caller to return to, so it has to show up in the
  // status.
  service->trigger_sync_now();
  ASSERT_TRUE(wait_until([&] { return idle(*service); }));
  auto status = service->get_status();
  EXPECT_EQ(status["sync_running"], false);
  EXPECT_EQ(status["sync_progress"]["state"], "idle");
  EXPECT_EQ(status["sync_status"], "Idle");
  EXPECT_EQ(status["last_error"], "Failed to fetch projects: HTTP 500");
  EXPECT_NE(status["last_sync_finished_at"], "");

  fixture.cloud->projects_error.clear();
  // Holds the next sync in its listing, so that last_error can be read while that sync is still
  // running.
  fixture.cloud->open.clear();
  service->trigger_sync_now();
  EXPECT_EQ(service->get_status()["last_error"], "");  // cleared when the next sync starts
  fixture.cloud->open.set();
  ASSERT_TRUE(wait_until([&] { return idle(*service); }));
  // The two syncs whose listing failed do not count as cycles; only the last one does.
  EXPECT_EQ(fixture.cloud->cycles, 1);
  auto messages = fixture.log.messages();
  EXPECT_NE(find_message(messages, "Sync service run failed"), -1);
  EXPECT_NE(find_message(messages, "Sync service background run failed"), -1);
}

TEST_F(SyncServiceTest, EverySyncLeavesWhatItDidAndFailedDownloadsAreItsError) {
  fixture.configure();
  fixture.cloud->versions["p1"].push_back(make_version("a2", "2", "2024-01-20T00:00:00Z"));
  // Two empty answers are scripted for a2, and the first sync has to use up both: the second sync
  // downloads a2 without a change to the script.
  fixture.cloud->script(test_support::url_of("a2"),
                        {{test_support::DownloadStep::no_content}, {test_support::DownloadStep::no_content}});
  auto service = fixture.make_service();
  // Runs one background sync to its end and returns the status it leaves. It uses EXPECT because
  // ASSERT needs a function that returns void.
  auto sync = [&] {
    service->trigger_sync_now();
    EXPECT_TRUE(wait_until([&] { return idle(*service); }));
    return service->get_status();
  };

  auto failed = sync();
  const auto& record = failed["last_sync_result"];
  EXPECT_EQ(record["outcome"], "failed");
  // Version a1 arrived and a2 failed; nothing was stored before, so nothing was skipped.
  EXPECT_EQ((std::vector<int>{record["versions_downloaded"], record["versions_failed"], record["versions_skipped"],
                              record["total_projects"]}),
            (std::vector<int>{1, 1, 0, 1}));
  ASSERT_EQ(record["failures"].size(), 1u);
  EXPECT_EQ(record["failures"][0]["project"], "Press Line");
  EXPECT_EQ(record["failures"][0]["version"], "2");
  // The total is 1 downloaded plus 1 failed. The test leaves the cause after the last colon open.
  std::string error = failed["last_error"];
  EXPECT_TRUE(error.starts_with("1 of 2 versions failed to download; first: Press Line version 2: ")) << error;
  EXPECT_EQ(record["message"], error);
  // The separate call and the status must give the same record, so that front ends can use either.
  EXPECT_EQ(service->get_last_sync_result(), record);

  // The next good sync downloads what failed and clears the error.
  auto repaired = sync();
  EXPECT_EQ(repaired["last_error"], "");
  EXPECT_EQ(repaired["last_sync_result"]["outcome"], "downloaded");
  // Only a2 is fetched again; a1 is already stored and counts as skipped.
  EXPECT_EQ(repaired["last_sync_result"]["message"], "Downloaded 1 version, 1 version already stored");
  EXPECT_EQ(sync()["last_sync_result"]["message"], "Up to date: 2 versions already stored");

  // With the selection empty the sync ends before any project, and its record replaces the earlier
  // one instead of keeping its counts.
  fixture.store.save_selected_filters({});
  auto nothing = sync()["last_sync_result"];
  EXPECT_EQ(nothing["outcome"], "no_projects_selected");
  EXPECT_EQ(nothing["versions_downloaded"], 0);
}

TEST_F(SyncServiceTest, StopWhileTheSchedulerWaitsReturnsAtOnce) {
  fixture.configure(30);
  auto service = fixture.make_service();
  service->start();
  // The start-up sync has to be over first, so that the stop meets a waiting scheduler and not a
  // running sync.
  ASSERT_TRUE(wait_until([&] { return fixture.cloud->cycles == 1 && idle(*service); }));
  EXPECT_EQ(service->get_status()["scheduler_running"], true);
  auto stop_started = Clock::now();
  service->stop();
  EXPECT_LT(Clock::now() - stop_started, 1s);
  auto status = service->get_status();
  EXPECT_EQ(status["service_running"], false);
  EXPECT_EQ(status["scheduler_running"], false);
  EXPECT_NE(find_message(fixture.log.messages(), "Sync service scheduler stopped"), -1);
}

TEST_F(SyncServiceTest, AStopReachesTheRunningSyncBeforeItsNextProject) {
  fixture.configure();
  auto service = fixture.make_service();
  fixture.cloud->open.clear();
  service->trigger_sync_now();
  // Makes sure the sync is inside its listing; a stop sent earlier could end it before it reached
  // the point under test.
  ASSERT_TRUE(fixture.cloud->listening.wait_for(10s));
  // Only asks for the stop and returns. It has to come before the listing is released, or the sync
  // could begin the project first.
  service->request_stop();
  fixture.cloud->open.set();
  service.reset();  // waits for the background sync
  // The listing was answered, yet no project was processed and nothing was downloaded: the stop is
  // looked at between the listing and the first project.
  EXPECT_EQ(fixture.cloud->cycles, 0);
  EXPECT_EQ(fixture.cloud->total_downloads(), 0);
  EXPECT_NE(find_message(fixture.log.messages(), "Sync stopped before project 1 of 1"), -1);
}

// Saved SSO tokens due for a refresh, and a token endpoint the test holds:
// every refresh waits for `answering` (at most 30 s) and then fails or
// answers tokens that are due again at once.
class TokenEndpointTest : public SyncServiceTest {
 protected:
  Event answering;
  Event asked;
  std::atomic<int> refreshes{0};
  bool refresh_fails = true;

  // The refresher captures this and runs on the service's threads, so a service built in a test
  // has to be gone before the fixture is.
  void SetUp() override {
    fixture.configure(30);
    // A token with 60 s left has not expired yet, but already counts as due.
    auto soon = utc_iso_text(std::chrono::system_clock::now() + std::chrono::seconds(60));
    fixture.store.save_sso_auth("user", test_support::SERVICE_TEST_API_URL, "saved-id-token", "refresh", soon);
    fixture.refresher = [this](const std::string&, const std::string&) -> nlohmann::json {
      ++refreshes;
      // Set before the wait, so a test can tell that a refresh is in progress and not merely on
      // its way.
      asked.set();
      answering.wait_for(30s);
      if (refresh_fails) throw std::runtime_error("token endpoint failed");
      return {{"id_token", "new-id-token"}, {"expires_in", 1}};
    };
  }
};

TEST_F(TokenEndpointTest, BuildingCallsNoTokenEndpointAndAFailedRefreshIsNotRepeatedAtStartUp) {
  // Releases the refreshes in advance, so each one fails at once instead of waiting.
  answering.set();
  auto service = fixture.make_service();
  // Building the service must not reach for the network; the first refresh belongs to start().
  EXPECT_EQ(refreshes, 0);
  service->start();
  // The start-up sync goes through although its refresh failed.
  ASSERT_TRUE(wait_until([&] { return fixture.cloud->cycles == 1 && idle(*service); }));
  std::this_thread::sleep_for(300ms);  // the listener asks for its context meanwhile
  // The scheduler and the listener both need a token, but share the one failed attempt. The pause
  // above gives a second attempt time to show.
  EXPECT_EQ(refreshes, 1);
  service->stop();
}

// The scheduler is inside a refresh that outlasts the stop's bound and then
// still needs the service's thread lock: the stop returns at its bound, and
// destroying the service waits without holding that lock.
TEST_F(TokenEndpointTest, AStopIsBoundedWhileARefreshHangsAndDestructionThenCompletes) {
  // Set before the service exists, so no other thread reads this plain bool while it changes.
  refresh_fails = false;
  auto service = fixture.make_service();
  service->start();
  // The stop is timed only once a refresh is known to be waiting.
  ASSERT_TRUE(asked.wait_for(10s));
  auto stop_started = Clock::now();
  // False tells the caller that the bound passed before everything had ended; the service still
  // has to be destroyed later.
  EXPECT_FALSE(service->stop(200ms));
  // Leaves room above the 200 ms bound for a slow machine, yet stays far below the 30 s the
  // refresh may hang.
  EXPECT_LT(Clock::now() - stop_started, 2s);
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    service.reset();
    destroyed = true;
  });
  // Lets the other thread get into the destructor first, so that the refresh ends while
  // destruction is already waiting for it.
  std::this_thread::sleep_for(200ms);
  answering.set();
  // The limit turns a deadlock into a failed test instead of a run that never ends.
  if (wait_until([&] { return destroyed.load(); }, 10s)) {
    destroyer.join();
  } else {
    ADD_FAILURE() << "destruction hangs";
    destroyer.detach();
  }
}

using test_support::EnvGuard;
using test_support::find_message;
using test_support::ServiceFixture;
using test_support::wait_until;

#ifndef _WIN32  // the scripted lock-event peer is a host Python program, which a Windows build cannot start
// The service's lock event count, fed by its real listener subscribed to the
// scripted AppSync peer with the context the backend builds from the saved
// SSO token.
TEST(SyncServiceLockEvents, EachAcceptedEventRaisesTheRevision) {
  ServiceFixture fixture;
  std::filesystem::create_directories(fixture.temp / "peer");
  test_support::AppSyncPeer peer(fixture.temp / "peer");
  // The guards are set before the service is built and declared before it, so the service is
  // destroyed while they still hold.
  EnvGuard ca("SSL_CERT_FILE", peer.ca_file());
  EnvGuard connect_to("SYNC_CLIENT_CONNECT_TO",
                      "stub.appsync-realtime-api.example.test:443:127.0.0.1:" + std::to_string(peer.port()));
  EnvGuard endpoint(APPSYNC_EVENTS_ENDPOINT_ENV_VAR, "https://stub.appsync-api.example.test/event");
  fixture.configure();
  fixture.store.save_sso_auth("user", test_support::SERVICE_TEST_API_URL,
                              test_support::jwt({{"custom:tenantId", "tenant-1"}}), "refresh", "");

  auto service = fixture.make_service();
  service->start();
  // An event published before the subscription stands would reach nobody.
  ASSERT_TRUE(wait_until([&] { return service->get_status()["lock_events_connected"] == true; }));
  const nlohmann::json locked = {{"asset_type", "PROJECT"}, {"operation_type", "ASSET_LOCKED"}, {"asset_id", "p-1"}};
  const nlohmann::json unlocked = {
      {"asset_type", "PROJECT"}, {"operation_type", "ASSET_UNLOCKED"}, {"asset_id", "p-1"}};
  const nlohmann::json created = {{"asset_type", "PROJECT"}, {"operation_type", "ASSET_CREATED"}, {"asset_id", "p-2"}};
  // The created event goes first, so a listener that wrongly counted it would end at 4, not 3.
  for (const auto& event : {created, locked, unlocked, locked})
    ASSERT_EQ(peer.command({{"cmd", "publish"}, {"event", event}})["sent"], 1);
  ASSERT_TRUE(wait_until([&] { return service->get_status()["lock_event_revision"] >= 3; }));
  // The wait above ends as soon as 3 is reached; this pause gives a surplus count time to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  service->stop();
  EXPECT_EQ(service->get_status()["lock_event_revision"], 3);  // the event that is no lock change did not count
  EXPECT_NE(find_message(fixture.log.messages(),
                         "AppSync project lock event received: project_id=p-1 "
                         "operation=ASSET_UNLOCKED"),
            -1);
}
#endif

}  // namespace
}  // namespace vyn_sync
