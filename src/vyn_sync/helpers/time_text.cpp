/*
 * Formats a clock time as UTC text, letting strftime write the whole seconds and fmt the fraction.
 */
#include "vyn_sync/helpers/time_text.hpp"

#include <fmt/format.h>

#include <ctime>

namespace vyn_sync {

std::string utc_iso_text(std::chrono::system_clock::time_point time) {
  auto micros = std::chrono::floor<std::chrono::microseconds>(time);
  // Rounding down keeps the fraction non-negative before 1970 too: -0.25 s becomes second -1 plus
  // 750000 microseconds.
  auto seconds = std::chrono::floor<std::chrono::seconds>(micros);
  std::time_t stamp = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  gmtime_r(&stamp, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return fmt::format("{}.{:06d}+00:00", text, (micros - seconds).count());
}

std::string utc_now_iso_text() { return utc_iso_text(std::chrono::system_clock::now()); }

}  // namespace vyn_sync
