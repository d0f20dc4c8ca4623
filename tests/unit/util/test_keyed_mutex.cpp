// Per-key holds: holders of one key take turns, holders of different keys
// do not wait for each other, and a key's entry goes once nobody holds or
// waits for it (so a later holder is not blocked by a stale entry).
#include "vyn_sync/util/keyed_mutex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace vyn_sync {
namespace {

using namespace std::chrono_literals;

TEST(KeyedMutexTest, HoldersOfOneKeyTakeTurnsAndOtherKeysRunBeside) {
  KeyedMutex holds;
  std::mutex counters;
  int inside_a = 0, most_inside_a = 0, inside_any = 0, most_inside_any = 0;
  auto count = [&](const std::string& key, int step) {
    std::lock_guard lock(counters);
    inside_any += step;
    if (key == "a") inside_a += step;
    most_inside_any = std::max(most_inside_any, inside_any);
    most_inside_a = std::max(most_inside_a, inside_a);
  };
  auto work = [&](const std::string& key) {
    auto hold = holds.hold(key);
    count(key, 1);
    std::this_thread::sleep_for(30ms);
    count(key, -1);
  };
  std::vector<std::thread> threads;
  for (const char* key : {"a", "a", "a", "b"}) threads.emplace_back(work, key);
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(most_inside_a, 1);
  EXPECT_EQ(most_inside_any, 2);
  // Every hold was let go: the keys can be held again at once.
  auto again_a = holds.hold("a");
  auto again_b = holds.hold("b");
}

}  // namespace
}  // namespace vyn_sync
