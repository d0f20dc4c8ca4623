/*
 * Checks a worker pool whose consumer takes finished results in batches, with an optional deadline
 * and a wanted count. Tasks are held back by events or short sleeps, so each test decides which
 * results are ready when the consumer asks. Queued tasks can be dropped by destruction, a stop
 * request or drop_queued, while tasks already running still finish. The consumer's loop has to end
 * in each of these cases.
 */
#include "vyn_sync/util/completion_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#include "vyn_sync/util/event.hpp"

namespace vyn_sync {
namespace {

using namespace std::chrono_literals;

// Takes results until every task's was taken.
std::vector<int> take_all(CompletionPool<int>& pool) {
  std::vector<int> all;
  // Without a deadline, an empty batch means nothing is outstanding, which is what ends the loop.
  for (auto ready = pool.take_completed(); !ready.empty(); ready = pool.take_completed())
    all.insert(all.end(), ready.begin(), ready.end());
  return all;
}

TEST(CompletionPool, HandsResultsBackInTheOrderTasksFinish) {
  // Declared before the pool so that it is destroyed after it; the worker may still be using the
  // event until the pool is gone.
  Event release_first;
  CompletionPool<int> pool(2, "test-pool");
  pool.submit([&] {
    release_first.wait();
    return 1;
  });
  pool.submit([] { return 2; });
  EXPECT_EQ(pool.take_completed(), std::vector<int>{2});
  release_first.set();
  EXPECT_EQ(pool.take_completed(), std::vector<int>{1});
  EXPECT_TRUE(pool.take_completed().empty());
}

TEST(CompletionPool, TakesEveryResultReadyAtOnce) {
  Event release;
  CompletionPool<int> pool(3, "test-pool");
  pool.submit([&] {
    release.wait();
    return 1;
  });
  pool.submit([] { return 2; });
  pool.submit([] { return 3; });
  std::this_thread::sleep_for(100ms);  // let 2 and 3 finish
  auto ready = pool.take_completed();
  // Tasks 2 and 3 run on different workers and may finish in either order.
  std::sort(ready.begin(), ready.end());
  EXPECT_EQ(ready, (std::vector<int>{2, 3}));
  release.set();
  EXPECT_EQ(take_all(pool), std::vector<int>{1});
}

TEST(CompletionPool, WaitsForTheWantedResultsUntilTheDeadline) {
  Event release_last;
  CompletionPool<int> pool(3, "test-pool");
  pool.submit([] {
    std::this_thread::sleep_for(50ms);
    return 1;
  });
  pool.submit([] { return 2; });
  pool.submit([&] {
    release_last.wait();
    return 3;
  });
  auto start = std::chrono::steady_clock::now();
  // Task 2 is ready almost at once and task 1 after about 50 ms, so a call that ignored the wanted
  // count would return {2} alone.
  auto ready = pool.take_completed(start + 2s, 2);
  std::sort(ready.begin(), ready.end());
  EXPECT_EQ(ready, (std::vector<int>{1, 2})) << "not only the first ready one";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "woken once two were ready";
  // With a deadline, an empty batch may also mean that time ran out: task 3 is still outstanding
  // here.
  EXPECT_TRUE(pool.take_completed(std::chrono::steady_clock::now() + 100ms, 5).empty()) << "deadline, none ready";
  release_last.set();
  // nullopt sets no deadline. Only one task is left, so waiting for five results would never end;
  // the wait stops when nothing more can come.
  EXPECT_EQ(pool.take_completed(std::nullopt, 5), std::vector<int>{3}) << "fewer outstanding than wanted";
}

TEST(CompletionPool, RunsAtMostItsWorkersAtOnce) {
  std::atomic<int> running{0}, most{0};
  {
    CompletionPool<int> pool(3, "test-pool");
    for (int i = 0; i < 12; ++i) {
      pool.submit([&] {
        int now = ++running;
        // Raises most to now unless another task has already stored a higher value; a failed
        // exchange refreshes seen for the next check.
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(5ms);
        --running;
        return 0;
      });
    }
    EXPECT_EQ(take_all(pool).size(), 12u);
  }
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 2);
}

TEST(CompletionPool, PassesATasksErrorToTheConsumerInItsTurn) {
  CompletionPool<int> pool(1, "test-pool");
  pool.submit([] { return 5; });
  pool.submit([]() -> int { throw std::runtime_error("task failed"); });
  pool.submit([] { return 7; });
  std::this_thread::sleep_for(100ms);  // all three finished, in submission order (one worker)
  // The error behind 5 ends this batch early. It is thrown by the next call, and 7 stays available
  // for the one after, so no result is lost to the exception.
  EXPECT_EQ(pool.take_completed(), std::vector<int>{5});
  EXPECT_THROW(pool.take_completed(), std::runtime_error);
  EXPECT_EQ(pool.take_completed(), std::vector<int>{7});
}

// Gates tasks until released; counts how many started and finished.
struct GatedTasks {
  Event release;
  std::atomic<int> started{0}, finished{0};
  std::function<int()> task() {
    // The task keeps a pointer to this object, which must therefore outlive the pool that runs it.
    return [this] {
      ++started;
      release.wait();
      return ++finished;
    };
  }
};

TEST(CompletionPool, DestroyingItDropsTasksNotStartedAndWaitsForRunningOnes) {
  GatedTasks tasks;
  // Lives outside the try block so that it can still be joined after the pool has been destroyed
  // by unwinding.
  std::thread releaser;
  try {
    CompletionPool<int> pool(2, "test-pool");
    for (int i = 0; i < 6; ++i) pool.submit(tasks.task());
    while (tasks.started < 2) std::this_thread::yield();
    // Both workers are now held at the gate and four tasks are queued. The gate opens from another
    // thread because this one will be blocked in the pool's destructor.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(100ms);
      tasks.release.set();
    });
    throw std::runtime_error("consumer failed");  // e.g. a database write
  } catch (const std::runtime_error&) {
  }
  releaser.join();
  EXPECT_EQ(tasks.started.load(), 2);
  EXPECT_EQ(tasks.finished.load(), 2) << "a running task is never abandoned half-way";
}

TEST(CompletionPool, AStopDropsQueuedTasksAndTheConsumerGetsWhatRan) {
  GatedTasks tasks;
  std::stop_source stop;
  CompletionPool<int> pool(2, "test-pool", stop.get_token());
  for (int i = 0; i < 6; ++i) pool.submit(tasks.task());
  while (tasks.started < 2) std::this_thread::yield();
  stop.request_stop();
  // Six were submitted and the four queued ones dropped at once; the two still running keep
  // counting until their results are taken.
  EXPECT_EQ(pool.outstanding(), 2u);
  tasks.release.set();
  EXPECT_EQ(take_all(pool).size(), 2u);
  pool.submit(tasks.task());
  EXPECT_EQ(pool.outstanding(), 0u) << "nothing starts after a stop";
  EXPECT_EQ(tasks.started.load(), 2);
}

TEST(CompletionPool, AConsumerWaitingWhenTheQueueIsDroppedWakesUp) {
  Event release;
  CompletionPool<int> pool(1, "test-pool");
  pool.submit([&] {
    release.wait();
    return 1;
  });
  pool.submit([] { return 2; });
  // The only worker is held by the first task, so the second is still queued when it is dropped.
  // The count of results to expect shrinks while the consumer waits, and its loop must end after
  // the single result 1.
  std::thread dropper([&] {
    std::this_thread::sleep_for(50ms);
    pool.drop_queued();
    release.set();
  });
  EXPECT_EQ(take_all(pool), std::vector<int>{1});
  dropper.join();
}

}  // namespace
}  // namespace vyn_sync
