#include "vyn_sync/platform/stop_signals.hpp"

#include <csignal>
#include <ctime>

#include "vyn_sync/platform/threads.hpp"

namespace vyn_sync::platform {

namespace {
sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void block_stop_signals() {
  sigset_t set = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignalWatcher::StopSignalWatcher(std::function<void()> on_stop) : on_stop_(std::move(on_stop)) {
  thread_ = std::thread([this] { watch(); });
}

StopSignalWatcher::~StopSignalWatcher() {
  done_ = true;
  if (thread_.joinable()) thread_.join();
}

void StopSignalWatcher::watch() {
  set_current_thread_name("sync-client-signals");
  sigset_t set = stop_signal_set();
  // A short wait so the watcher notices its own end without another signal.
  const timespec poll{0, 200 * 1000 * 1000};
  while (!done_) {
    if (sigtimedwait(&set, nullptr, &poll) > 0) on_stop_();
  }
}

}  // namespace vyn_sync::platform
