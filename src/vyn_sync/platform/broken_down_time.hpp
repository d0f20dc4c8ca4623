// Calendar fields (year, month, day, hour, ...) of an instant, in UTC or in
// the machine's local time zone.
//
// Thread-safety: safe from any thread; unlike std::gmtime and std::localtime
// no result is shared between calls.
#pragma once

#include <ctime>

namespace vyn_sync::platform {

// When the instant cannot be converted (its year does not fit std::tm; on
// Windows also any instant before 1970) the fields carry no meaning. On
// Windows they are then zero rather than the -1 the system leaves there,
// which would be out of range as an index.
std::tm utc_broken_down_time(std::time_t instant) noexcept;
std::tm local_broken_down_time(std::time_t instant) noexcept;

}  // namespace vyn_sync::platform
