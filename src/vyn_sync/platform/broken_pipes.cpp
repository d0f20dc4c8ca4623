/*
 * Changes one signal's disposition on POSIX systems and compiles to an empty function on Windows.
 */
#include "vyn_sync/platform/broken_pipes.hpp"

#include <csignal>

namespace vyn_sync::platform {

void ignore_broken_pipe_signal() {
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace vyn_sync::platform
