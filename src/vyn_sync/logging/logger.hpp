// logging/: the log — records, the sealed and rotated log file, and the writer thread.
//
// Process-wide logging: a named logger that formats printf-style messages on
// the caller's thread and hands them to one writer thread per logger name.
//
// Thread-safety: every operation of `Logger` may be called from any thread;
// callers only format and enqueue, so they never wait for encryption or disk.
// `LoggingManager` construction and `close` are meant for one thread (the
// program's main thread), as the process-wide set-up is created and removed there.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "vyn_sync/logging/log_format.hpp"

namespace vyn_sync {

enum class LogLevel { debug = 10, info = 20, warning = 30, error = 40 };

const char* log_level_name(LogLevel level);

// Details of the exception being handled (type and message), for `exception`.
std::string describe_current_exception();

// A handle on the process-wide logger of one name. Cheap to copy; records of
// a name without a set-up go to standard error from warning level up, unless
// that name's log was closed (the program is ending): then they are dropped.
class Logger {
 public:
  explicit Logger(std::string name = "sync_client") : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  bool is_enabled_for(LogLevel level) const;
  // Logs an already formatted message.
  void log(LogLevel level, const std::string& message) const;

  template <class... Args>
  void debug(std::string_view format, const Args&... args) const {
    emit(LogLevel::debug, format, args...);
  }
  template <class... Args>
  void info(std::string_view format, const Args&... args) const {
    emit(LogLevel::info, format, args...);
  }
  template <class... Args>
  void warning(std::string_view format, const Args&... args) const {
    emit(LogLevel::warning, format, args...);
  }
  template <class... Args>
  void error(std::string_view format, const Args&... args) const {
    emit(LogLevel::error, format, args...);
  }
  // Error level, with the details of the exception being handled appended.
  template <class... Args>
  void exception(std::string_view format, const Args&... args) const {
    if (!is_enabled_for(LogLevel::error)) return;
    log(LogLevel::error, format_log_message(format, args...) + "\n" + describe_current_exception());
  }

 private:
  template <class... Args>
  void emit(LogLevel level, std::string_view format, const Args&... args) const {
    if (is_enabled_for(level)) log(level, format_log_message(format, args...));
  }

  std::string name_;
};

struct LogSetup;

// Sets up the log file of one logger name for the process (see the header
// comment of the encrypted handler for the file format).
class LoggingManager : public Logger {
 public:
  static constexpr int DEFAULT_MAX_MBS = 100;
  static constexpr int DEFAULT_BACKUP_COUNT = 5;

  // Throws ConfigurationError("Encrypted logging requires a public key") when
  // encrypted mode has no key, ConfigurationError when the key is not base64
  // of 32 bytes, and other errors when the file cannot be set up.
  LoggingManager(const std::string& app_name, const std::filesystem::path& log_dir_path,
                 LogLevel level = LogLevel::info, int max_mbs = DEFAULT_MAX_MBS,
                 int backup_count = DEFAULT_BACKUP_COUNT, std::optional<bool> encrypted = std::nullopt,
                 const std::string& public_key_b64 = "",
                 const std::optional<std::filesystem::path>& public_key_path = std::nullopt);
  ~LoggingManager();
  LoggingManager(const LoggingManager&) = delete;
  LoggingManager& operator=(const LoggingManager&) = delete;

  std::string get_log_file_path() const;
  // Writes every queued record, detaches the set-up from the logger name and
  // closes the file; records of the name logged afterwards are dropped until
  // a new set-up. Safe to call more than once.
  void close();

 private:
  std::shared_ptr<LogSetup> setup_;
  bool owns_setup_ = false;
};

}  // namespace vyn_sync
