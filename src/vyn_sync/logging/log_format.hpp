// printf-style message formatting with the lenient typing of the log lines:
// "%s" takes any value (numbers print as they are, booleans as True/False,
// absent values as None, JSON as compact JSON), "%d" takes numbers, "%.2f"
// and friends take numbers, "%r" quotes text, "%%" is a percent sign.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace vyn_sync {

struct LogValue {
  std::variant<std::string, long long, unsigned long long, double, bool, std::nullptr_t> value;
};

namespace log_detail {
inline LogValue to_log_value(bool value) { return {value}; }
inline LogValue to_log_value(std::nullptr_t) { return {nullptr}; }
inline LogValue to_log_value(std::nullopt_t) { return {nullptr}; }
inline LogValue to_log_value(const char* value) { return value ? LogValue{std::string(value)} : LogValue{nullptr}; }
inline LogValue to_log_value(std::string_view value) { return {std::string(value)}; }
inline LogValue to_log_value(const std::string& value) { return {value}; }
inline LogValue to_log_value(const std::filesystem::path& value) { return {value.string()}; }
LogValue to_log_value(const nlohmann::json& value);
LogValue to_log_value(const nlohmann::ordered_json& value);
template <class T>
requires std::is_arithmetic_v<T> &&(!std::is_same_v<T, bool>)LogValue to_log_value(T value) {
  if constexpr (std::is_floating_point_v<T>)
    return {static_cast<double>(value)};
  else if constexpr (std::is_signed_v<T>)
    return {static_cast<long long>(value)};
  else
    return {static_cast<unsigned long long>(value)};
}
template <class T>
LogValue to_log_value(const std::optional<T>& value) {
  return value ? to_log_value(*value) : LogValue{nullptr};
}
}  // namespace log_detail

// Formats; never throws: a mismatch leaves the placeholder text in place.
std::string format_printf(std::string_view format, const std::vector<LogValue>& args);

template <class... Args>
std::string format_log_message(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return std::string(format);
  } else {
    return format_printf(format, {log_detail::to_log_value(args)...});
  }
}

}  // namespace vyn_sync
