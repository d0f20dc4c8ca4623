// Times shown to people in the machine's local time zone.
// Thread-safe: pure functions of their arguments, the clock and the zone.
#pragma once

#include <chrono>
#include <string>

namespace vyn_sync {

// The time in the local zone written with a strftime format.
std::string local_time_text(std::chrono::system_clock::time_point time, const char* format);

}  // namespace vyn_sync
