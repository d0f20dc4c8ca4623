#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "vyn_sync/service/core/sync_service.hpp"
#include "vyn_sync/util/event.hpp"

namespace vyn_sync {
namespace {

TEST(SyncScheduler, RunsEverySavedIntervalWithinItsBounds) {
  struct Case {
    long long saved;
    int scheduled;
  };
  const Case cases[] = {
      {LLONG_MIN, 0},
      {-5, 0},
      {0, 0},
      {1, 1},
      {30, 30},
      {MAX_SYNC_INTERVAL_MINUTES, MAX_SYNC_INTERVAL_MINUTES},
      {MAX_SYNC_INTERVAL_MINUTES + 1LL, MAX_SYNC_INTERVAL_MINUTES},
      {INT_MAX, MAX_SYNC_INTERVAL_MINUTES},
      {LLONG_MAX, MAX_SYNC_INTERVAL_MINUTES},
  };
  for (const auto& [saved, scheduled] : cases) EXPECT_EQ(scheduled_interval_minutes(saved), scheduled) << saved;
}

// The longest interval, and longer waits still, must wait rather than return
// at once: an overflowed time-out made the scheduler sync in a tight loop.
TEST(SyncScheduler, LongestWaitsDoNotReturnAtOnce) {
  const std::chrono::milliseconds longest_interval = std::chrono::minutes(MAX_SYNC_INTERVAL_MINUTES);
  const std::chrono::minutes far_too_long(INT_MAX);
  for (auto timeout : {longest_interval, std::chrono::duration_cast<std::chrono::milliseconds>(far_too_long)}) {
    Event event;
    std::thread setter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      event.set();
    });
    EXPECT_TRUE(event.wait_for(timeout)) << timeout.count();
    setter.join();
  }
}

}  // namespace
}  // namespace vyn_sync
