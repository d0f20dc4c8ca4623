/*
 * Prompts on standard error and reads one line from standard input, with the echo switched off
 * around the read when the input is a terminal. Piped input fails the mode query and is read
 * without touching any settings. On POSIX the saved mode and SIGINT action are shared with the
 * signal handler.
 */
#include "vyn_sync/platform/hidden_input.hpp"

#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>

#include <csignal>
#endif

namespace vyn_sync::platform {

namespace {

std::optional<std::string> read_line() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

#ifndef _WIN32
// At file scope because a signal handler gets no argument through which to reach them.
termios saved_mode{};
struct sigaction saved_interrupt {};

// The echo comes back before the interrupt ends the process as it would have.
void restore_and_reraise(int signal_number) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
  ::sigaction(SIGINT, &saved_interrupt, nullptr);
  ::raise(signal_number);
}
#endif

}  // namespace

#ifdef _WIN32

bool standard_input_is_terminal() noexcept { return _isatty(_fileno(stdin)) != 0; }

std::optional<std::string> read_hidden_line(const std::string& prompt) {
  std::cerr << prompt << std::flush;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  bool console = GetConsoleMode(input, &mode) != 0;
  if (console) SetConsoleMode(input, mode & ~ENABLE_ECHO_INPUT);
  auto line = read_line();
  if (console) SetConsoleMode(input, mode);
  std::cerr << "\n";
  return line;
}

#else

bool standard_input_is_terminal() noexcept { return ::isatty(STDIN_FILENO) == 1; }

std::optional<std::string> read_hidden_line(const std::string& prompt) {
  std::cerr << prompt << std::flush;
  bool terminal = ::tcgetattr(STDIN_FILENO, &saved_mode) == 0;
  if (terminal) {
    // Installed after the mode is saved and before the echo goes off, so the handler has a valid
    // mode to restore.
    struct sigaction handler {};
    handler.sa_handler = restore_and_reraise;
    ::sigemptyset(&handler.sa_mask);
    ::sigaction(SIGINT, &handler, &saved_interrupt);
    termios quiet = saved_mode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still shows the Enter key, so later output starts on a new line.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  auto line = read_line();
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_mode);
    ::sigaction(SIGINT, &saved_interrupt, nullptr);
  }
  return line;
}

#endif

}  // namespace vyn_sync::platform
