/*
 * Asks the C runtime on Windows and POSIX isatty elsewhere; nothing is remembered between calls,
 * so a stream redirected while the program runs gives the new answer.
 */
#include "vyn_sync/platform/terminal_streams.hpp"

#ifdef _WIN32
#include <io.h>

#include <cstdio>
#else
#include <unistd.h>
#endif

namespace vyn_sync::platform {

#ifdef _WIN32

bool standard_output_is_terminal() noexcept { return _isatty(_fileno(stdout)) != 0; }
bool standard_error_is_terminal() noexcept { return _isatty(_fileno(stderr)) != 0; }

#else

bool standard_output_is_terminal() noexcept { return ::isatty(STDOUT_FILENO) == 1; }
bool standard_error_is_terminal() noexcept { return ::isatty(STDERR_FILENO) == 1; }

#endif

}  // namespace vyn_sync::platform
