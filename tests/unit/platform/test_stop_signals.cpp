#include "vyn_sync/platform/stop_signals.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace vyn_sync::platform {
namespace {

// The stop request of the system (the console's Ctrl-C on Windows, SIGINT
// and SIGTERM elsewhere) reaches the callback on the watcher's thread, and
// the process lives on.
TEST(StopSignalWatcher, TheSystemsStopRequestCallsBackOnTheWatchersThread) {
  block_stop_signals();
  std::promise<std::thread::id> called;
  auto caller = called.get_future();
  StopSignalWatcher watcher([&] {
    static bool once = false;
    if (!once) called.set_value(std::this_thread::get_id());
    once = true;
  });
#ifdef _WIN32
  // Process group 0: every process on this console, this one included. A
  // process started without a console (standard streams redirected under
  // Wine) gets one of its own first.
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) && !(AllocConsole() && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))) {
    GTEST_SKIP() << "no console to raise Ctrl-C on; the end-to-end test sends it through Wine";
  }
#else
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
#endif
  ASSERT_EQ(caller.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(caller.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace vyn_sync::platform
