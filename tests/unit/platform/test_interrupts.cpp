/*
 * Raises real SIGINTs to check that an InterruptCatcher handles them only while it lives.
 */
#include "vyn_sync/platform/interrupts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

namespace vyn_sync::platform {
namespace {

// At namespace scope because a signal handler must be a lambda without captures.
std::atomic<int> earlier_handler_calls{0};

TEST(InterruptCatcher, AnInterruptSetsTheFlagAndTheEarlierHandlingComesBackAfter) {
  auto* before = std::signal(SIGINT, [](int) { ++earlier_handler_calls; });
  {
    // Declared before the catcher, so the flag outlives it.
    std::atomic<bool> interrupted{false};
    InterruptCatcher catcher(interrupted);
    std::raise(SIGINT);
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(earlier_handler_calls, 0);
  }
  std::raise(SIGINT);
  EXPECT_EQ(earlier_handler_calls, 1);
  std::signal(SIGINT, before);
}

TEST(InterruptCatcher, EndingAsInterruptedDiesOfTheInterruptEvenWhileCaught) {
  // Runs the block in a child process, so its death does not end the test run.
  EXPECT_EXIT(
      {
        std::atomic<bool> interrupted{false};
        InterruptCatcher catcher(interrupted);
        end_process_as_interrupted();
      },
      testing::KilledBySignal(SIGINT), "");
}

}  // namespace
}  // namespace vyn_sync::platform
