#include "vyn_sync/platform/broken_down_time.hpp"

namespace vyn_sync::platform {

#ifdef _WIN32

// The Windows forms fill every field with -1 on failure.
std::tm utc_broken_down_time(std::time_t instant) noexcept {
  std::tm fields{};
  if (gmtime_s(&fields, &instant) != 0) fields = std::tm{};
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
