/*
 * Lifts the soft open-file limit to the hard one, and reports the old limit if that is refused.
 */
#include "vyn_sync/platform/open_files.hpp"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace vyn_sync::platform {

std::size_t raise_open_file_limit(std::size_t unlimited) noexcept {
#ifdef _WIN32
  return unlimited;
#else
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return unlimited;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // Caps the result: with `unlimited` 5000, a limit of 8192 returns 5000 and 1024 returns 1024.
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= unlimited) return unlimited;
  return static_cast<std::size_t>(limit.rlim_cur);
#endif
}

}  // namespace vyn_sync::platform
