/*
 * Formats a time point in the machine's zone; a result that does not fit the 64-byte buffer with
 * its terminator comes back empty.
 */
#include "vyn_sync/util/local_time_text.hpp"

#include <ctime>

namespace vyn_sync {

std::string local_time_text(std::chrono::system_clock::time_point time, const char* format) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

}  // namespace vyn_sync
