/*
 * Looks up single values of a request's JSON body by key and converts them. The readers share one
 * lookup that treats an absent key and a body that is not an object alike, and each reader decides
 * what absence means. Integers go through one converter that picks its rule by JSON type;
 * narrowing to int is a separate step left to the caller.
 */
#include "vyn_sync/service/contract/request_values.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

using nlohmann::json;

// The pointer leads into `body`, so it holds only while `body` lives unchanged. A key holding null
// gives a pointer to that null, not nullptr.
const json* find_key(const json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  auto found = body.find(key);
  return found == body.end() ? nullptr : &*found;
}

[[noreturn]] void not_an_integer(const char* key) {
  throw InvalidArgument(std::string(key) + " must be a whole number");
}

// from_chars accepts no leading plus, so one is removed first; comparing `end` then refuses text
// read only in part. " +7" gives 7, while "12x" and "1.5" are refused, although the JSON number
// 1.5 becomes 1.
long long integer_from_text(const std::string& raw, const char* key) {
  std::string text = trim(raw);
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) not_an_integer(key);
  return value;
}

long long integer_from(const json& value, const char* key) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_unsigned()) {
    if (value.get<unsigned long long>() > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
      not_an_integer(key);
    }
    return value.get<long long>();
  }
  if (value.is_number_float()) {
    // Cuts toward zero, so -2.9 becomes -2. The range test must come before the cast, because
    // casting a double that long long cannot hold is undefined.
    double number = std::trunc(value.get<double>());
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!std::isfinite(number) || std::fabs(number) >= 9.223372036854775807e18) not_an_integer(key);
    return static_cast<long long>(number);
  }
  if (value.is_string()) return integer_from_text(value.get<std::string>(), key);
  not_an_integer(key);
}

}  // namespace

std::string text_of(const json& body, const char* key) {
  const json* value = find_key(body, key);
  if (!value || value->is_null()) return "";
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) return value->dump();
  throw InvalidArgument(std::string(key) + " must be text");
}

std::string trimmed_text_of(const json& body, const char* key) { return trim(text_of(body, key)); }

long long integer_or(const json& body, const char* key, long long when_missing) {
  const json* value = find_key(body, key);
  return value ? integer_from(*value, key) : when_missing;
}

long long integer_unless_false(const json& body, const char* key, long long when_false) {
  const json* value = find_key(body, key);
  // Truth is tested before conversion, so "" gives `when_false` instead of an error. The text "0"
  // is not empty, hence true, and is converted to 0.
  return value && truth_value(*value) ? integer_from(*value, key) : when_false;
}

int to_int(long long value, const char* key) {
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    throw InvalidArgument(std::string(key) + " is out of range");
  }
  return static_cast<int>(value);
}

bool truth_value(const json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

bool truth_of(const json& body, const char* key) {
  const json* value = find_key(body, key);
  return value && truth_value(*value);
}

json value_or(const json& body, const char* key, json when_missing) {
  const json* value = find_key(body, key);
  // A key present with null returns that null; the default is only for an absent key.
  return value ? *value : std::move(when_missing);
}

}  // namespace vyn_sync
