/*
 * Splits an instant into calendar fields, filling a std::tm local to each call. Windows computes
 * UTC by calendar arithmetic, while the other conversions are left to the C library.
 */
#include "vyn_sync/platform/broken_down_time.hpp"

#ifdef _WIN32
#include <chrono>
#endif

namespace vyn_sync::platform {

#ifdef _WIN32

// Computed from the calendar rather than with gmtime_s, which refuses
// instants before 1970.
std::tm utc_broken_down_time(std::time_t instant) noexcept {
  using namespace std::chrono;
  const sys_seconds time{seconds{instant}};
  // Rounds towards the past, so the time of day is never negative: -1 gives the day 1969-12-31 and
  // 23:59:59.
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  std::tm fields{};
  // std::tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
  fields.tm_year = static_cast<int>(date.year()) - 1900;
  fields.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  fields.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  fields.tm_hour = static_cast<int>(clock.hours().count());
  fields.tm_min = static_cast<int>(clock.minutes().count());
  fields.tm_sec = static_cast<int>(clock.seconds().count());
  fields.tm_wday = static_cast<int>(weekday{day}.c_encoding());
  // Days since 1 January of the same year, which is itself day 0.
  fields.tm_yday = static_cast<int>((day - sys_days{date.year() / January / 1}).count());
  return fields;
}

std::tm local_broken_down_time(std::time_t instant) noexcept {
  std::tm fields{};
  if (localtime_s(&fields, &instant) != 0) fields = std::tm{};
  return fields;
}

#else

std::tm utc_broken_down_time(std::time_t instant) noexcept {
  std::tm fields{};
  (void)gmtime_r(&instant, &fields);
  return fields;
}

std::tm local_broken_down_time(std::time_t instant) noexcept {
  std::tm fields{};
  (void)localtime_r(&instant, &fields);
  return fields;
}

#endif

}  // namespace vyn_sync::platform
