/*
 * Fills a printf-style format from a list of typed values, one conversion at a time.
 * `format_printf` finds each conversion and passes its flags, width and precision to `convert`,
 * which picks a text or number rendering by the type letter. A conversion that cannot be rendered
 * is copied as written, so a mismatched log call still yields a line.
 */
#include "vyn_sync/logging/log_format.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <cctype>
#include <cstring>

namespace vyn_sync {

namespace log_detail {
// A JSON string is logged without quotes, anything else as compact JSON such as {"a":1}. Invalid
// UTF-8 is replaced, because the default handler would throw.
LogValue to_log_value(const nlohmann::json& value) {
  if (value.is_string()) return {value.get<std::string>()};
  return {value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}
LogValue to_log_value(const nlohmann::ordered_json& value) {
  if (value.is_string()) return {value.get<std::string>()};
  return {value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}
}  // namespace log_detail

namespace {

// Booleans and null are spelled as in Python.
std::string as_text(const LogValue& arg) {
  struct {
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(long long v) const { return std::to_string(v); }
    std::string operator()(unsigned long long v) const { return std::to_string(v); }
    std::string operator()(double v) const { return fmt::format("{}", v); }
    std::string operator()(bool v) const { return v ? "True" : "False"; }
    std::string operator()(std::nullptr_t) const { return "None"; }
  } visitor;
  return std::visit(visitor, arg.value);
}

std::string as_repr(const LogValue& arg) {
  if (const auto* text = std::get_if<std::string>(&arg.value)) return "'" + *text + "'";
  return as_text(arg);
}

// Strings and null have no number, which makes `convert` give up on a numeric conversion.
std::optional<double> as_number(const LogValue& arg) {
  if (const auto* v = std::get_if<long long>(&arg.value)) return static_cast<double>(*v);
  if (const auto* v = std::get_if<unsigned long long>(&arg.value)) return static_cast<double>(*v);
  if (const auto* v = std::get_if<double>(&arg.value)) return *v;
  if (const auto* v = std::get_if<bool>(&arg.value)) return *v ? 1.0 : 0.0;
  return std::nullopt;
}

// Renders one conversion; nullopt when the argument does not fit it.
std::optional<std::string> convert(const std::string& spec, char type, const LogValue& arg) {
  if (type == 's') return fmt::sprintf(spec + "s", as_text(arg));
  if (type == 'r') return fmt::sprintf(spec + "s", as_repr(arg));
  auto number = as_number(arg);
  if (!number) return std::nullopt;
  if (type == 'd' || type == 'i' || type == 'x' || type == 'X' || type == 'o') {
    // The cast drops the fraction, so 3.9 prints as 3. For 42, "%05i" is rebuilt as "%05lld" and
    // gives 00042.
    return fmt::sprintf(spec + "ll" + std::string(1, type == 'i' ? 'd' : type), static_cast<long long>(*number));
  }
  return fmt::sprintf(spec + std::string(1, type), *number);
}

}  // namespace

std::string format_printf(std::string_view format, const std::vector<LogValue>& args) {
  std::string out;
  size_t next_arg = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    // Stops at the type letter: for "%-8.3f" that is the "f", and "%-8.3" becomes the spec.
    size_t end = i + 1;
    while (end < format.size() && std::strchr("-+ #0123456789.", format[end])) ++end;
    // The text ended before a type letter, as in "done 50%", so the rest is copied unchanged.
    if (end >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    char type = format[end];
    if (type == '%') {
      out += '%';
      i = end;
      continue;
    }
    std::optional<std::string> rendered;
    if (next_arg < args.size() && std::strchr("srdixXofeEgG", type)) {
      try {
        rendered = convert(std::string(format.substr(i, end - i)), type, args[next_arg]);
      } catch (const std::exception&) {
        rendered.reset();
      }
    }
    if (rendered) {
      out += *rendered;
      // An argument is used up only once rendered: "%d %s" with the single argument "a" gives "%d
      // a". Arguments left over at the end are ignored.
      ++next_arg;
    } else {
      out.append(format.substr(i, end - i + 1));
    }
    // The loop's own increment then steps past the type letter.
    i = end;
  }
  return out;
}

}  // namespace vyn_sync
