/*
 * Runs small int tasks on a pool with a fixed number of worker threads and checks what the
 * consumer sees through next_completed. Each call waits for one task to finish and gives its
 * result or rethrows its exception; once every submitted task has been taken it gives nullopt.
 * Destruction has to run all that was submitted, even while an exception unwinds.
 */
#include "vyn_sync/helpers/completion_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "vyn_sync/helpers/event.hpp"

namespace vyn_sync {
namespace {

using namespace std::chrono_literals;

TEST(CompletionPool, HandsResultsBackInTheOrderTasksFinish) {
  Event release_first;
  // Declared after the event because locals are destroyed in reverse order, so the event outlives
  // the task that waits on it.
  CompletionPool<int> pool(2, "test-pool");
  pool.submit([&] {
    release_first.wait();
    return 1;
  });
  pool.submit([] { return 2; });
  EXPECT_EQ(pool.next_completed(), 2);
  release_first.set();
  EXPECT_EQ(pool.next_completed(), 1);
  EXPECT_EQ(pool.next_completed(), std::nullopt);
}

TEST(CompletionPool, RunsAtMostItsWorkersAtOnce) {
  std::atomic<int> running{0}, most{0};
  {
    CompletionPool<int> pool(3, "test-pool");
    for (int i = 0; i < 12; ++i) {
      pool.submit([&] {
        int now = ++running;
        // A failed exchange reloads seen, so the loop ends once most is at least now.
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(5ms);
        --running;
        return 0;
      });
    }
    int taken = 0;
    while (pool.next_completed()) ++taken;
    EXPECT_EQ(taken, 12);
  }
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 2);
}

TEST(CompletionPool, PassesATasksErrorToTheConsumer) {
  CompletionPool<int> pool(1, "test-pool");
  pool.submit([]() -> int { throw std::runtime_error("task failed"); });
  pool.submit([] { return 7; });
  EXPECT_THROW(pool.next_completed(), std::runtime_error);
  EXPECT_EQ(pool.next_completed(), 7);
}

TEST(CompletionPool, DestroyingItWaitsForEverySubmittedTask) {
  std::atomic<int> finished{0};
  try {
    CompletionPool<int> pool(2, "test-pool");
    for (int i = 0; i < 6; ++i) {
      pool.submit([&] {
        std::this_thread::sleep_for(10ms);
        return ++finished;
      });
    }
    pool.next_completed();
    throw std::runtime_error("consumer failed");  // e.g. a database write
  } catch (const std::runtime_error&) {
  }
  // Unwinding destroyed the pool before the handler ran, so all six increments are done here.
  EXPECT_EQ(finished.load(), 6);
}

}  // namespace
}  // namespace vyn_sync
