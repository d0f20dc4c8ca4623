#include "vyn_sync/util/transfer_rate_limit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace vyn_sync {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t KIB = 1024;

// The rate holds for the sum of every caller: four threads taking 64 KiB
// each at 256 KiB/s need about a second together, not a quarter of one.
TEST(TransferRateLimit, CallersShareOneRate) {
  TransferRateLimit limit(256 * KIB);
  const auto started = Clock::now();
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] {
      for (int piece = 0; piece < 2; ++piece) EXPECT_TRUE(limit.take(32 * KIB, {}));
    });
  for (auto& caller : callers) caller.join();
  // The last of the eight pieces passes once the seven before it had their
  // time (875 ms), less the 100 ms an idle limit lets through at once.
  EXPECT_GE(Clock::now() - started, 700ms);
}

TEST(TransferRateLimit, NoCapWaitsForNothingAndAStopEndsAWait) {
  TransferRateLimit unlimited;
  const auto started = Clock::now();
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(unlimited.take(1024 * KIB, {}));
  EXPECT_LT(Clock::now() - started, 1s);

  TransferRateLimit slow(1);         // one byte a second
  EXPECT_TRUE(slow.take(3600, {}));  // the first piece passes; the next waits an hour
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  const auto waiting = Clock::now();
  EXPECT_FALSE(slow.take(1, stop.get_token()));
  stopper.join();
  EXPECT_LT(Clock::now() - waiting, 10s);
}

}  // namespace
}  // namespace vyn_sync
