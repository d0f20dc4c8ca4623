/*
 * Converts known instants to calendar fields in UTC and in a local zone and compares them one by
 * one. Both tests turn the std::tm into Fields first, so the expected values read like ordinary
 * dates.
 */
#include "vyn_sync/platform/broken_down_time.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "support/env_guard.hpp"

namespace vyn_sync::platform {
namespace {

struct Fields {
  int year, month, day, hour, minute, second, weekday, day_of_year;
};

// std::tm counts years from 1900 and months and days of the year from 0; the weekday is taken over
// unchanged.
Fields fields_of(const std::tm& time) {
  return {time.tm_year + 1900, time.tm_mon + 1, time.tm_mday, time.tm_hour,
          time.tm_min,         time.tm_sec,     time.tm_wday, time.tm_yday + 1};
}

void expect_fields(const Fields& actual, const Fields& expected, std::time_t instant) {
  SCOPED_TRACE(instant);
  EXPECT_EQ(actual.year, expected.year);
  EXPECT_EQ(actual.month, expected.month);
  EXPECT_EQ(actual.day, expected.day);
  EXPECT_EQ(actual.hour, expected.hour);
  EXPECT_EQ(actual.minute, expected.minute);
  EXPECT_EQ(actual.second, expected.second);
  EXPECT_EQ(actual.weekday, expected.weekday);
  EXPECT_EQ(actual.day_of_year, expected.day_of_year);
}

TEST(BrokenDownTime, UtcFieldsOfKnownInstants) {
  struct Case {
    std::time_t instant;
    Fields expected;  // month and day of year counted from 1, weekday from Sunday = 0
  };
  const std::vector<Case> cases = {
      {0, {1970, 1, 1, 0, 0, 0, 4, 1}},
      {-1, {1969, 12, 31, 23, 59, 59, 3, 365}},
      {951868799, {2000, 2, 29, 23, 59, 59, 2, 60}},
      {1714555800, {2024, 5, 1, 9, 30, 0, 3, 122}},
  };
  // The -1 case lies before the epoch and must land on the last second of 1969. In the leap year
  // 2000, 29 February is day 31 + 29 = 60.
  for (const auto& c : cases) expect_fields(fields_of(utc_broken_down_time(c.instant)), c.expected, c.instant);
}

TEST(BrokenDownTime, LocalFieldsFollowTheZone) {
  {
    // Five hours east of UTC, no daylight saving time; the C library reads TZ at tzset.
    test_support::EnvGuard zone("TZ", "XST-5");
    tzset();
    expect_fields(fields_of(local_broken_down_time(1714555800)), {2024, 5, 1, 14, 30, 0, 3, 122}, 1714555800);
    // 19:00 UTC plus five hours is midnight, so the date, weekday and day of year all move on.
    expect_fields(fields_of(local_broken_down_time(1714590000)), {2024, 5, 2, 0, 0, 0, 4, 123}, 1714590000);
  }
  // Runs after the guard's scope has ended, so the C library drops the test zone.
  tzset();
}

}  // namespace
}  // namespace vyn_sync::platform
