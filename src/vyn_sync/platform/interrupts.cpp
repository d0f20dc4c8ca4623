#include "vyn_sync/platform/interrupts.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace vyn_sync::platform {

namespace {

// Where the handler notes an interrupt; used in signal context, so atomics
// that take no lock.
std::atomic<std::atomic<bool>*> interrupt_flag{nullptr};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

}  // namespace

#ifdef _WIN32

namespace {

// Runs on a thread the system starts; TRUE keeps the process alive.
BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  std::atomic<bool>* flag = interrupt_flag.load();
  if (!flag) return FALSE;
  flag->store(true);
  return TRUE;
}

}  // namespace

InterruptCatcher::InterruptCatcher(std::atomic<bool>& flag) {
  interrupt_flag = &flag;
  (void)SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptCatcher::~InterruptCatcher() {
  (void)SetConsoleCtrlHandler(on_console_event, FALSE);
  interrupt_flag = nullptr;
}

// The exit status Windows gives a console process that Ctrl-C ends.
void end_process_as_interrupted() { ExitProcess(STATUS_CONTROL_C_EXIT); }

#else

namespace {

struct sigaction previous_action {};

void note_interrupt(int) {
  if (std::atomic<bool>* flag = interrupt_flag.load()) flag->store(true);
}

}  // namespace

InterruptCatcher::InterruptCatcher(std::atomic<bool>& flag) {
  interrupt_flag = &flag;
  struct sigaction action {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  (void)sigaction(SIGINT, &action, &previous_action);
}

InterruptCatcher::~InterruptCatcher() {
  (void)sigaction(SIGINT, &previous_action, nullptr);
  interrupt_flag = nullptr;
}

void end_process_as_interrupted() {
  std::signal(SIGINT, SIG_DFL);
  std::raise(SIGINT);
}

#endif

}  // namespace vyn_sync::platform
