// Elapsed time on the monotonic clock, in seconds, for timing log lines.
// Thread-safe: a pure function.
#pragma once

#include <chrono>

namespace vyn_sync {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace vyn_sync
