/*
 * Feeds timestamp texts to the parser and compares them, written back as UTC with six fraction
 * digits, with the expected text. One table holds the accepted forms and the other the refused
 * ones, and both go through the same helper, which turns a refusal into an empty string.
 */
#include "vyn_sync/util/time_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vyn_sync {
namespace {

// The accepted texts as UTC ISO text (utc_iso_text), or "" when refused.
std::string parsed(const std::string& text) {
  auto time = parse_utc_iso_timestamp(text);
  // An accepted time always gives a non-empty text, so the empty string can stand for a refusal.
  return time ? utc_iso_text(*time) : "";
}

TEST(ParseUtcIsoTimestamp, AcceptsTheIsoFormsAndConvertsToUtc) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Offsets are subtracted to reach UTC: 10:05+02:00 becomes 08:05, and 00:30+01:00 falls on the
  // day before at 23:30. Offsets may carry seconds and microseconds, so 10:00 less 30.000001
  // seconds is 09:59:29.999999.
  const std::vector<Case> cases = {
      {"2024-03-07", "2024-03-07T00:00:00.000000+00:00"},
      {"2024-03-07T10", "2024-03-07T10:00:00.000000+00:00"},
      {"2024-03-07T10:05", "2024-03-07T10:05:00.000000+00:00"},
      {"2024-03-07 10:05:09", "2024-03-07T10:05:09.000000+00:00"},
      {"2024-03-07x10:05:09.123", "2024-03-07T10:05:09.123000+00:00"},
      {"2024-03-07T10:05:09.123456", "2024-03-07T10:05:09.123456+00:00"},
      {"  2024-03-07T10:05:09Z \n", "2024-03-07T10:05:09.000000+00:00"},
      {"2024-03-07T10:05:09.500Z", "2024-03-07T10:05:09.500000+00:00"},
      {"2024-03-07T10:05+02:00", "2024-03-07T08:05:00.000000+00:00"},
      {"2024-03-07T01:00-03:30", "2024-03-07T04:30:00.000000+00:00"},
      {"2024-03-07T00:30+01:00", "2024-03-06T23:30:00.000000+00:00"},
      {"2024-03-07T10:00+00:00:30", "2024-03-07T09:59:30.000000+00:00"},
      {"2024-03-07T10:00+00:00:30.000001", "2024-03-07T09:59:29.999999+00:00"},
      {"2024-02-29T23:59:59", "2024-02-29T23:59:59.000000+00:00"},
      {"2024-03-07\xc3\xa9"
       "10:05",
       "2024-03-07T10:05:00.000000+00:00"},                 // any one character separates
      {"2024-03-07Z", "2024-03-07T00:00:00.000000+00:00"},  // "+00:00" after the date reads as the time 00:00
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(ParseUtcIsoTimestamp, RefusesEverythingElse) {
  // Fields need their full width, and a fraction has exactly three or six digits. Ranges are
  // checked against the calendar, so 29 February is refused in 2023, and second 60 is refused as
  // well. An offset needs hours and minutes with a colon and must stay under 24 hours.
  const std::vector<std::string> refused = {
      "",
      "   ",
      "2024-3-07",
      "20240307",
      "2024-03-07T",
      "2024-03-07T1",
      "2024-03-07T10:5",
      "2024-03-07T10:05:09.1234567",  // seven fraction digits
      "2024-03-07T10:05:09.12",
      "2024-03-07T10:05:09.",
      "2024-03-07T10.5",
      "2024-03-07T24:00",
      "2024-03-07T10:60",
      "2024-03-07T10:05:60",
      "2023-02-29T10:00",
      "2024-13-01",
      "2024-00-10",
      "0000-01-01",
      "2024-03-07T10:05+02",
      "2024-03-07T10:05+0200",
      "2024-03-07T10:05+24:00",
      "2024-03-07T10:05+02:00:30.123",  // offset fractions have six digits
      "2024-03-07T10:05:09z",
      "2024-03-07T10:05:09ZZ",
      "2024-03-07T10:05:09 UTC",
      "yesterday",
  };
  for (const auto& text : refused) EXPECT_EQ(parsed(text), "") << text;
}

}  // namespace
}  // namespace vyn_sync
