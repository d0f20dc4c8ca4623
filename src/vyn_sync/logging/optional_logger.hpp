// A logger that may be absent: components whose every log statement is
// skipped when they were given no logger hold one of these instead of
// testing for the logger at each line.
// Thread-safety: as Logger (any thread).
#pragma once

#include <optional>
#include <string_view>

#include "vyn_sync/logging/logger.hpp"

namespace vyn_sync {

class OptionalLogger {
 public:
  explicit OptionalLogger(std::optional<Logger> logger = std::nullopt) : logger_(std::move(logger)) {}

  // The logger, or null when absent (for functions taking `const Logger*`).
  const Logger* get() const { return logger_ ? &*logger_ : nullptr; }

  template <class... Args>
  void debug(std::string_view format, const Args&... args) const {
    if (logger_) logger_->debug(format, args...);
  }
  template <class... Args>
  void info(std::string_view format, const Args&... args) const {
    if (logger_) logger_->info(format, args...);
  }
  template <class... Args>
  void warning(std::string_view format, const Args&... args) const {
    if (logger_) logger_->warning(format, args...);
  }
  template <class... Args>
  void error(std::string_view format, const Args&... args) const {
    if (logger_) logger_->error(format, args...);
  }
  // Call only while an exception is being handled: its details are appended.
  template <class... Args>
  void exception(std::string_view format, const Args&... args) const {
    if (logger_) logger_->exception(format, args...);
  }

 private:
  std::optional<Logger> logger_;
};

}  // namespace vyn_sync
