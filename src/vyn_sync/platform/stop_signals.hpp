// platform/: every operating-system specific piece, one function each; Windows branches live here.
//
// Turns the operating system's stop requests (SIGINT and SIGTERM; on Windows
// the console's interrupt and close events) into calls of a plain callback on
// a thread of its own, outside any asynchronous signal context.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace vyn_sync::platform {

// Blocks SIGINT and SIGTERM for the calling thread and every thread it starts
// later, so they stay pending until a watcher takes them. Call first in main.
void block_stop_signals();

class StopSignalWatcher {
 public:
  // Starts watching; `on_stop` runs once per signal received.
  explicit StopSignalWatcher(std::function<void()> on_stop);
  ~StopSignalWatcher();
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

 private:
  void watch();

  std::function<void()> on_stop_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace vyn_sync::platform
