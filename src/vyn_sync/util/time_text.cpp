/*
 * Writes time points as UTC or local text and reads ISO 8601 text back into UTC microseconds.
 * Reading goes strictly left to right: parse_utc_iso_timestamp hands one IsoReader to read_date,
 * read_clock and read_offset in turn, and each continues where the previous one stopped. A
 * mismatch at any step yields std::nullopt for the whole text, so the helpers need not restore the
 * position when they fail.
 */
#include "vyn_sync/util/time_text.hpp"

#include <fmt/format.h>

#include <ctime>

#include "vyn_sync/platform/broken_down_time.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

std::string utc_iso_text(std::chrono::system_clock::time_point time) {
  // Floor rather than truncation keeps the fraction non-negative before 1970: half a second before
  // the epoch becomes second -1 plus 500000 microseconds, not second 0 minus 500000.
  auto micros = std::chrono::floor<std::chrono::microseconds>(time);
  auto seconds = std::chrono::floor<std::chrono::seconds>(micros);
  std::tm utc = platform::utc_broken_down_time(std::chrono::system_clock::to_time_t(seconds));
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return fmt::format("{}.{:06d}+00:00", text, (micros - seconds).count());
}

std::string utc_now_iso_text() { return utc_iso_text(std::chrono::system_clock::now()); }

std::string utc_file_stamp(std::chrono::system_clock::time_point time) {
  std::tm utc = platform::utc_broken_down_time(
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time)));
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

std::string local_time_text(std::chrono::system_clock::time_point time, const char* format) {
  std::tm local = platform::local_broken_down_time(std::chrono::system_clock::to_time_t(time));
  char text[64];
  // strftime returns 0 when the result does not fit the buffer, and the text is then empty.
  std::size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

namespace {

using std::chrono::microseconds;

// A left-to-right reader of fixed-width fields; any mismatch makes it fail.
class IsoReader {
 public:
  explicit IsoReader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  // The '\0' at the end matches none of the characters the callers look for, so they need no
  // separate end check.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  // Exactly `width` ASCII digits.
  std::optional<int> digits(std::size_t width) {
    // The position moves only after every digit has been checked; a short or non-numeric field
    // leaves it where it was.
    if (text_.size() - pos_ < width) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += width;
    return value;
  }
  // A field of `width` digits below `limit`.
  std::optional<int> field(std::size_t width, int limit) {
    auto value = digits(width);
    if (!value || *value >= limit) return std::nullopt;
    return value;
  }
  bool literal(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // Skips one character, a whole UTF-8 sequence counting as one.
  bool any_character() {
    if (at_end()) return false;
    auto lead = static_cast<unsigned char>(text_[pos_]);
    // The length comes from the lead byte alone; the bytes after it are skipped without a check,
    // but they must be present.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (text_.size() - pos_ < length) return false;
    pos_ += length;
    return true;
  }
  // A fraction of exactly 3 or 6 digits after ".", as microseconds.
  std::optional<microseconds> fraction(bool allow_milliseconds) {
    // Measures the whole run of digits first, then rewinds to read it. Otherwise a fraction of
    // four digits would be taken as three with one left over.
    std::size_t start = pos_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    std::size_t width = pos_ - start;
    pos_ = start;
    // Dereferencing is sound here and below because the run was just counted as that many digits.
    if (width == 6) return microseconds(*digits(6));
    // Milliseconds are scaled up: ".123" gives 123000 microseconds.
    if (width == 3 && allow_milliseconds) return microseconds(*digits(3) * 1000);
    return std::nullopt;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<std::chrono::sys_days> read_date(IsoReader& reader) {
  auto year = reader.digits(4);
  // Year 0000 is refused although it has four digits.
  if (!year || *year < 1 || !reader.literal('-')) return std::nullopt;
  auto month = reader.digits(2);
  if (!month || !reader.literal('-')) return std::nullopt;
  auto day = reader.digits(2);
  if (!day) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(*month), std::chrono::day(*day)};
  // Month and day were read without limits; this check refuses month 13 as well as 2023-02-29.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date);
}

// HH:MM[:SS[.ffffff]] after the sign of an offset, or HH[:MM[:SS[.fff|.ffffff]]]
// as a time of day (`minutes_required` false).
std::optional<microseconds> read_clock(IsoReader& reader, bool minutes_required, bool allow_milliseconds) {
  auto hours = reader.field(2, 24);
  if (!hours) return std::nullopt;
  microseconds total = std::chrono::hours(*hours);
  // A time of day may stop after the hours, as in "09", but an offset such as "+02" is refused for
  // lacking minutes.
  if (!reader.literal(':')) return minutes_required ? std::nullopt : std::optional(total);
  auto minutes = reader.field(2, 60);
  if (!minutes) return std::nullopt;
  total += std::chrono::minutes(*minutes);
  if (!reader.literal(':')) return total;
  // The limit of 60 also refuses a leap second written as ":60".
  auto seconds = reader.field(2, 60);
  if (!seconds) return std::nullopt;
  total += std::chrono::seconds(*seconds);
  // Once a "." is read, a fraction must follow; "09:30:00." fails.
  if (!reader.literal('.')) return total;
  auto fraction = reader.fraction(allow_milliseconds);
  if (!fraction) return std::nullopt;
  return total + *fraction;
}

// The signed offset, or zero when the text ends here.
std::optional<microseconds> read_offset(IsoReader& reader) {
  if (reader.at_end()) return microseconds(0);
  int sign = reader.literal('+') ? 1 : reader.literal('-') ? -1 : 0;
  // Text after the clock that does not start with a sign is refused here.
  if (sign == 0) return std::nullopt;
  auto offset = read_clock(reader, /*minutes_required=*/true, /*allow_milliseconds=*/false);
  if (!offset) return std::nullopt;
  // The sign covers the whole offset, minutes included: "-03:30" is minus 210 minutes.
  return sign * *offset;
}

}  // namespace

std::optional<UtcTime> parse_utc_iso_timestamp(std::string_view text) {
  std::string value = trim(text);
  if (value.empty()) return std::nullopt;
  // Rewriting the suffix lets read_offset handle a single form. Only a capital Z is recognised.
  if (value.back() == 'Z') value.replace(value.size() - 1, 1, "+00:00");
  IsoReader reader(value);
  auto date = read_date(reader);
  if (!date) return std::nullopt;
  UtcTime midnight = std::chrono::time_point_cast<microseconds>(*date);
  if (reader.at_end()) return midnight;
  // Whatever separates date and time is accepted, such as "T" or a blank.
  if (!reader.any_character()) return std::nullopt;
  auto time_of_day = read_clock(reader, /*minutes_required=*/false, /*allow_milliseconds=*/true);
  if (!time_of_day) return std::nullopt;
  auto offset = read_offset(reader);
  // Anything left after the offset makes the text invalid, so a valid start is not enough.
  if (!offset || !reader.at_end()) return std::nullopt;
  // Local time is UTC plus the offset, hence the subtraction: 2024-05-01T01:00+02:00 becomes 23:00
  // UTC on 30 April.
  return midnight + *time_of_day - *offset;
}

}  // namespace vyn_sync
