/*
 * Turns text, doubles and JSON values into long long, with std::nullopt for what cannot be held;
 * the JSON function picks a path by the value's kind and leans on the other two.
 */
#include "vyn_sync/util/whole_numbers.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

std::optional<long long> whole_number_in_text(std::string_view text) {
  auto digits = trim(text);
  // from_chars accepts a leading minus but not a plus.
  if (digits.starts_with('+')) digits.erase(0, 1);
  long long value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check refuses trailing characters: 12x parses as 12 but stops before the x.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<long long> truncated_whole_number(double value) {
  constexpr double LIMIT = 9.2e18;  // safely inside the 64-bit range
  if (!std::isfinite(value) || std::fabs(value) >= LIMIT) return std::nullopt;
  return static_cast<long long>(std::trunc(value));
}

std::optional<long long> json_whole_number(const nlohmann::json& value) {
  // Unsigned goes first because is_number_integer is true for it too.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
    return static_cast<long long>(number);
  }
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) return truncated_whole_number(value.get<double>());
  if (value.is_string()) return whole_number_in_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace vyn_sync
