#include "vyn_sync/platform/stop_signals.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <ctime>
#endif

#include "vyn_sync/platform/threads.hpp"

namespace vyn_sync::platform {

#ifdef _WIN32

namespace {

// Set by the console handler, taken by the watcher thread.
HANDLE stop_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
// Set once the watcher has ended, that is once the service has stopped.
HANDLE watcher_gone = CreateEventW(nullptr, TRUE, FALSE, nullptr);

// The system ends the process when the handler of a close, log-off or
// shut-down event returns (after about 5 s at the latest), so that handler
// waits for the service to stop first; Ctrl-C and Ctrl-Break only ask.
constexpr DWORD CLOSE_WAIT_MS = 4500;

// Runs on a thread the system starts for each event.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: SetEvent(stop_event); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(stop_event);
      WaitForSingleObject(watcher_gone, CLOSE_WAIT_MS);
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

// Console events are not signals: nothing to hold back.
void block_stop_signals() {}

StopSignalWatcher::StopSignalWatcher(std::function<void()> on_stop) : on_stop_(std::move(on_stop)) {
  // Registered for the rest of the process: a handler removed while one of
  // its events is being delivered would let Ctrl-C end the process at once.
  (void)SetConsoleCtrlHandler(on_console_event, TRUE);
  thread_ = std::thread([this] { watch(); });
}

StopSignalWatcher::~StopSignalWatcher() {
  done_ = true;
  if (thread_.joinable()) thread_.join();
  SetEvent(watcher_gone);
}

void StopSignalWatcher::watch() {
  set_current_thread_name("sync-client-signals");
  // A short wait so the watcher notices its own end without another event.
  while (!done_) {
    if (WaitForSingleObject(stop_event, 200) == WAIT_OBJECT_0) on_stop_();
  }
}

#else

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

#endif

}  // namespace vyn_sync::platform
