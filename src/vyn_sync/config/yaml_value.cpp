/*
 * Types unquoted scalars by matching their text against a chain of patterns, and converts them to
 * C++ values only on request. A YamlValue keeps its kind next to the written form; the as_ methods
 * check the kind first and parse that form again on each call. The writer's quoting test uses the
 * same resolver as the reader, so both agree on what counts as text.
 */
#include "vyn_sync/config/yaml_value.hpp"

#include <charconv>
#include <limits>
#include <regex>

namespace vyn_sync {

namespace {

bool matches(std::string_view text, const std::regex& pattern) {
  // regex_match needs the whole text to fit, so "yes please" is not a boolean.
  return std::regex_match(text.begin(), text.end(), pattern);
}

// The implicit types of YAML 1.1 (yaml.org/type), as YAML 1.1 readers resolve them.
const std::regex& null_pattern() {
  // The empty last alternative makes an empty scalar null, as in `key:` with nothing after it. The
  // pattern is compiled on first use and then shared, as in the functions below.
  static const std::regex pattern("~|null|Null|NULL|");
  return pattern;
}
const std::regex& bool_pattern() {
  static const std::regex pattern("yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF");
  return pattern;
}
const std::regex& true_pattern() {
  static const std::regex pattern("yes|Yes|YES|true|True|TRUE|on|On|ON");
  return pattern;
}
const std::regex& int_pattern() {
  // A leading 0 admits octal digits only, so 010 is an integer but 08 falls through to text. The
  // last alternative is base 60, such as 1:30.
  static const std::regex pattern(
      "[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+");
  return pattern;
}
const std::regex& float_pattern() {
  // An exponent needs both a decimal point and a sign: 1.5e+3 is a float, while 1.5e3 and 1e3 are
  // text.
  static const std::regex pattern(
      "[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?"
      "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)");
  return pattern;
}
const std::regex& timestamp_pattern() {
  // A bare date needs two-digit months and days; one digit is accepted only when a time follows.
  static const std::regex pattern(
      "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]"
      "|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?(?:[Tt]|[ \\t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9](?:\\.[0-9]*)?"
      "(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?");
  return pattern;
}
// Forms that other readers type although YAML 1.1 does not: YAML 1.2 numbers
// and booleans, the short booleans, and the merge and value keys.
const std::regex& other_readers_pattern() {
  // Used only to decide on quoting, never to type a value. It catches text such as 1e3 or 08,
  // which this reader keeps as text but others may take for a number.
  static const std::regex pattern(
      "[-+]?(?:\\.[0-9]+|[0-9]+(?:\\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?|0o[0-7]+|[-+]?\\.(?:inf|Inf|INF)|y|Y|n|N|=|<<");
  return pattern;
}

std::string without_underscores(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

// "1:30:05" in base 60 (the sexagesimal forms of YAML 1.1), as a double.
double sexagesimal(std::string_view digits) {
  double value = 0;
  size_t start = 0;
  // The last part moves start to one past size(), which ends the loop.
  while (start <= digits.size()) {
    size_t end = digits.find(':', start);
    if (end == std::string_view::npos) end = digits.size();
    double part = 0;
    std::from_chars(digits.data() + start, digits.data() + end, part);  // the pattern admits digits only
    value = value * 60 + part;
    start = end + 1;
  }
  return value;
}

// Expects text that matched the integer pattern. Returns std::nullopt when the number does not
// fit; the scalar then still has the integer kind.
std::optional<long long> parse_integer(std::string_view written) {
  auto text = without_underscores(written);
  bool negative = !text.empty() && text[0] == '-';
  // The sign goes first so that the prefix tests see the digits: -0x10 becomes 0x10, then 10 in
  // base 16, giving -16.
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.erase(0, 1);
  if (text.find(':') != std::string::npos) {
    double value = sexagesimal(text);
    if (value > static_cast<double>(std::numeric_limits<long long>::max())) return std::nullopt;
    return static_cast<long long>(negative ? -value : value);
  }
  int base = 10;
  size_t prefix = 0;
  if (text.starts_with("0b")) {
    base = 2;
    prefix = 2;
  } else if (text.starts_with("0x")) {
    base = 16;
    prefix = 2;
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    prefix = 1;
  }
  text.erase(0, prefix);
  unsigned long long magnitude = 0;
  // from_chars accepts neither 0b nor 0x, hence the removal of the prefix above.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const auto limit = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  // Negative numbers reach one further than positive ones: -9223372036854775808 fits,
  // 9223372036854775808 does not.
  if (magnitude > limit + (negative ? 1 : 0)) return std::nullopt;
  // Negated while unsigned, because the magnitude of the smallest value has no positive long long.
  return negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
}

std::optional<double> parse_float(std::string_view written) {
  auto text = without_underscores(written);
  double sign = 1;
  // from_chars rejects a leading plus, so the sign is handled here and applied to the result.
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    if (text[0] == '-') sign = -1;
    text.erase(0, 1);
  }
  auto lower = text;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == ".inf") return sign * std::numeric_limits<double>::infinity();
  if (lower == ".nan") return std::numeric_limits<double>::quiet_NaN();
  if (text.find(':') != std::string::npos) return sign * sexagesimal(text);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number outside the range of double, such as 1.0e+999, gives std::nullopt and not infinity.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return sign * value;
}

}  // namespace

// The first matching pattern decides. Quotes and tags are unknown here; callers deal with them
// before or after.
YamlKind resolve_plain_scalar(std::string_view written) {
  if (matches(written, null_pattern())) return YamlKind::null;
  if (matches(written, bool_pattern())) return YamlKind::boolean;
  if (matches(written, int_pattern())) return YamlKind::integer;
  if (matches(written, float_pattern())) return YamlKind::floating;
  if (matches(written, timestamp_pattern())) return YamlKind::timestamp;
  return YamlKind::text;
}

bool needs_quotes_to_stay_text(std::string_view text) {
  return resolve_plain_scalar(text) != YamlKind::text || matches(text, other_readers_pattern());
}

YamlValue YamlValue::text(std::string value) { return YamlValue(YamlKind::text, std::move(value)); }
YamlValue YamlValue::boolean(bool value) { return YamlValue(YamlKind::boolean, value ? "true" : "false"); }
// The decimal form matches the integer pattern, so the value reads back with the same kind.
YamlValue YamlValue::integer(long long value) { return YamlValue(YamlKind::integer, std::to_string(value)); }

YamlValue YamlValue::sequence(Sequence items) {
  YamlValue value(YamlKind::sequence, "");
  value.items_ = std::move(items);
  return value;
}

YamlValue YamlValue::mapping(Mapping entries) {
  YamlValue value(YamlKind::mapping, "");
  value.entries_ = std::move(entries);
  return value;
}

YamlValue YamlValue::plain(std::string written) {
  // Resolved before `written` is moved from. Nulls drop their written form, so values made from ~
  // and from an empty scalar compare equal.
  auto kind = resolve_plain_scalar(written);
  // Every null is written back as "null": an empty plain scalar is not
  // writable in every position.
  if (kind == YamlKind::null) return YamlValue();
  return YamlValue(kind, std::move(written));
}

std::optional<bool> YamlValue::as_bool() const {
  if (kind_ != YamlKind::boolean) return std::nullopt;
  // The kind guarantees one of the boolean words, so whatever is not a true word is false.
  return matches(scalar_, true_pattern());
}

std::optional<long long> YamlValue::as_integer() const {
  if (kind_ != YamlKind::integer) return std::nullopt;
  return parse_integer(scalar_);
}

std::optional<double> YamlValue::as_float() const {
  // An integer such as 5 gives std::nullopt here; a caller that accepts both has to try as_integer
  // too.
  if (kind_ != YamlKind::floating) return std::nullopt;
  return parse_float(scalar_);
}

}  // namespace vyn_sync
