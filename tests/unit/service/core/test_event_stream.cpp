// The event ring front ends follow: which events a reader gets after the id
// it saw, when it is told it fell behind, and that a waiter is answered
// exactly once — by the next event, its time-out or the close — without a
// thread of its own.
#include "vyn_sync/service/core/event_stream.hpp"

#include <gtest/gtest.h>

#include <future>
#include <regex>

namespace vyn_sync {
namespace {

using namespace std::chrono_literals;

std::vector<std::int64_t> ids_of(const EventBatch& batch) {
  std::vector<std::int64_t> ids;
  for (const auto& event : batch.events) ids.push_back(event.id);
  return ids;
}

TEST(EventStream, ReadersGetTheEventsAfterTheirIdOrAreToldTheyFellBehind) {
  // Holds at most three events, so publishing five pushes out ids 1 and 2.
  EventStream stream(3);
  // Ids start at 1 while n starts at 0, so the event with id 5 carries n = 4.
  for (int i = 0; i < 5; ++i) stream.publish("progress", {{"n", i}});  // keeps ids 3, 4, 5
  struct Case {
    std::int64_t since;
    std::vector<std::int64_t> ids;
    bool behind;
  };
  // With ids 3 to 5 kept, a since value from 2 to 5 can be served without a gap. Anything outside
  // that range is answered as behind, with no events.
  const std::vector<Case> cases = {
      {2, {3, 4, 5}, false},                                 // the one before the oldest kept misses nothing
      {4, {5}, false},       {5, {}, false}, {1, {}, true},  // event 2 is gone
      {0, {}, true},         {6, {}, true},                  // newer than the last: a restarted service
      {-1, {}, true},
  };
  for (const auto& c : cases) {
    auto batch = stream.read_after(c.since);
    EXPECT_EQ(ids_of(batch), c.ids) << "since " << c.since;
    EXPECT_EQ(batch.behind, c.behind) << "since " << c.since;
    // A reader that fell behind still learns the last id, and reading after 5 is a position that
    // is not behind.
    EXPECT_EQ(batch.last_id, 5);
  }
  auto json = event_batch_json(stream.read_after(4));
  EXPECT_EQ(json["events"][0]["type"], "progress");
  EXPECT_EQ(json["events"][0]["data"]["n"], 4);
  // The time must be UTC with exactly three digits of milliseconds and a closing Z.
  EXPECT_TRUE(std::regex_match(json["events"][0]["time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
}

TEST(EventStream, AFreshStreamHasNothingAfterZeroAndIsNotBehind) {
  EventStream stream;
  auto batch = stream.read_after(0);
  EXPECT_TRUE(batch.events.empty());
  EXPECT_FALSE(batch.behind);
  EXPECT_EQ(batch.last_id, 0);
}

TEST(EventStream, AWaiterIsAnsweredOnceByTheNextEventFromAnotherThread) {
  EventStream stream;
  stream.publish("sync_started", {{"trigger", "manual"}});
  std::promise<EventBatch> answered;
  std::atomic<int> calls = 0;
  // Event 1 counts as seen, so nothing is ready and the callback stays pending until id 2 exists.
  stream.wait_after(1, 30s, [&](EventBatch batch) {
    // A second set_value would throw, so a repeated call is merely counted and shows up in the
    // final check of calls.
    if (calls++ == 0) answered.set_value(std::move(batch));
  });
  // Starts after the waiter is registered, so the answer must come from this publish and not from
  // an event already stored.
  std::thread publisher([&] { stream.publish("sync_finished", {{"outcome", "downloaded"}}); });
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  publisher.join();
  EXPECT_EQ(ids_of(future.get()), std::vector<std::int64_t>{2});
  // A further event after the answer shows that the waiter was removed and is not called again.
  stream.publish("signed_out");
  EXPECT_EQ(calls, 1);
}

TEST(EventStream, WaitersWithEventsBehindOrNoTimeOutAreAnsweredAtOnce) {
  EventStream stream(2);
  // Leaves ids 3 and 4 in a ring of two.
  for (int i = 0; i < 4; ++i) stream.publish("progress");
  struct Case {
    std::int64_t since;
    std::chrono::milliseconds timeout;
    std::size_t events;
    bool behind;
  };
  // After id 3 there is one event to hand over, id 0 has fallen behind, and id 4 is up to date but
  // allows no waiting, so its answer is empty.
  for (const Case& c : {Case{3, 30s, 1, false}, Case{0, 30s, 0, true}, Case{4, 0ms, 0, false}}) {
    bool called = false;
    stream.wait_after(c.since, c.timeout, [&](EventBatch batch) {
      called = true;
      EXPECT_EQ(batch.events.size(), c.events);
      EXPECT_EQ(batch.behind, c.behind);
    });
    EXPECT_TRUE(called) << "since " << c.since;  // on this thread, before wait_after returned
  }
}

TEST(EventStream, ManyWaitersTimeOutInDeadlineOrderWithEmptyAnswers) {
  EventStream stream;
  std::mutex mutex;
  std::vector<int> order;
  std::promise<void> all;
  const std::vector<int> timeouts_ms = {300, 50, 150, 50};
  for (int timeout : timeouts_ms) {
    // The time-out is captured by value because the loop variable is gone by the time the callback
    // runs.
    stream.wait_after(0, std::chrono::milliseconds(timeout), [&, timeout](EventBatch batch) {
      EXPECT_TRUE(batch.events.empty());
      std::lock_guard lock(mutex);
      order.push_back(timeout);
      // The last of the four callbacks releases the test, after its own entry is stored, so order
      // can be read below without the lock.
      if (order.size() == timeouts_ms.size()) all.set_value();
    });
  }
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(all.get_future().wait_for(5s), std::future_status::ready);
  // The clock is read after the waits were registered, so slightly less than the longest time-out
  // of 300 ms may be left; 290 ms allows for that.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
  EXPECT_EQ(order, (std::vector<int>{50, 50, 150, 300}));
}

TEST(EventStream, CloseAnswersWaitersAndLaterWaitsUntilReopened) {
  EventStream stream;
  std::atomic<int> answered = 0;
  stream.wait_after(0, 30s, [&](EventBatch) { ++answered; });
  // Answers the pending waiter before it returns, which is why the count can be checked on the
  // next line.
  stream.close();
  EXPECT_EQ(answered, 1);
  // On a closed stream the 30 s are not waited out; the callback runs at once.
  stream.wait_after(0, 30s, [&](EventBatch) { ++answered; });
  EXPECT_EQ(answered, 2);
  stream.reopen();
  // Stays pending through the block below and is answered by the publish at the end, which takes
  // the count from 3 to 4.
  stream.wait_after(0, 30s, [&](EventBatch) { ++answered; });
  EXPECT_EQ(answered, 2);
  // Destroying the stream answers what still waits, so no front end waits past shutdown.
  {
    EventStream doomed;
    doomed.wait_after(0, 30s, [&](EventBatch) { ++answered; });
  }
  EXPECT_EQ(answered, 3);
  stream.publish("signed_in");
  EXPECT_EQ(answered, 4);
}

TEST(EventStream, ConcurrentPublishersGiveDistinctConsecutiveIds) {
  // Room for more than the 4 x 500 = 2000 events, so none is pushed out before the read.
  EventStream stream(10000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) stream.publish("progress");
    });
  for (auto& thread : threads) thread.join();
  auto batch = stream.read_after(0);
  ASSERT_EQ(batch.events.size(), 2000U);
  // Ids 1 to 2000 in stored order rule out duplicates, gaps and events stored out of turn.
  for (std::size_t i = 0; i < batch.events.size(); ++i) EXPECT_EQ(batch.events[i].id, static_cast<std::int64_t>(i + 1));
}

}  // namespace
}  // namespace vyn_sync
