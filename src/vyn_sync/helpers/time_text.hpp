// The service's own UTC time stamps. Thread-safe: pure functions of the clock.
#pragma once

#include <chrono>
#include <string>

namespace vyn_sync {

// ISO 8601 with microseconds and "+00:00", e.g. "2024-05-01T09:30:00.000123+00:00".
std::string utc_iso_text(std::chrono::system_clock::time_point time);
std::string utc_now_iso_text();

}  // namespace vyn_sync
