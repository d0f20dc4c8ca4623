// Whole numbers read from outside input (the settings file, cloud answers):
// text and floating-point values become 64-bit integers only when they fit,
// so a malformed or huge value is something the caller can refuse instead of
// an exception or an out-of-range conversion.
// Thread-safety: pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace vyn_sync {

// Decimal digits with an optional sign, surrounding white space allowed;
// std::nullopt for anything else or a value beyond the 64-bit range.
std::optional<long long> whole_number_in_text(std::string_view text);
// The value with its fraction dropped; std::nullopt when it is not finite or
// does not fit in 64 bits.
std::optional<long long> truncated_whole_number(double value);
// A JSON number (fraction dropped) or numeric text as above; std::nullopt
// for other kinds of value and for values that do not fit.
std::optional<long long> json_whole_number(const nlohmann::json& value);

}  // namespace vyn_sync
