// Time as text: the service's own UTC time stamps, times shown to people in
// the machine's local time zone, and the one strict reader of ISO 8601 times
// used wherever a time text from the cloud, the settings or the database is
// compared as a time.
// Thread-safe: pure functions of their arguments, the clock and the zone.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vyn_sync {

// A point in UTC with microsecond resolution.
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// ISO 8601 with microseconds and "+00:00", e.g. "2024-05-01T09:30:00.000123+00:00".
std::string utc_iso_text(std::chrono::system_clock::time_point time);
std::string utc_now_iso_text();
// The basic ISO 8601 form to the second, e.g. "20240501T093000Z": no
// separators, so it fits in a file name on every system.
std::string utc_file_stamp(std::chrono::system_clock::time_point time);

// The time in the local zone written with a strftime format.
std::string local_time_text(std::chrono::system_clock::time_point time, const char* format);

// Reads a date and time, converted to UTC; std::nullopt for anything else.
// Accepted, after trimming (a final "Z" reads as "+00:00"):
//   YYYY-MM-DD
//   YYYY-MM-DD?HH[:MM[:SS[.fff|.ffffff]]][(+|-)HH:MM[:SS[.ffffff]]]
// where "?" is any one character. A time without offset is UTC. Fields must
// be in range (hours 0-23, real calendar days, offsets under 24 hours).
std::optional<UtcTime> parse_utc_iso_timestamp(std::string_view text);

}  // namespace vyn_sync
