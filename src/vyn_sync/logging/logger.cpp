#include "vyn_sync/logging/logger.hpp"

#include <cxxabi.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "vyn_sync/build_settings.hpp"
#include "vyn_sync/logging/encrypted_log_handler.hpp"
#include "vyn_sync/logging/log_backlog.hpp"
#include "vyn_sync/platform/broken_down_time.hpp"
#include "vyn_sync/platform/file_modes.hpp"
#include "vyn_sync/platform/threads.hpp"
#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/whole_files.hpp"

namespace vyn_sync {

namespace fs = std::filesystem;

// The process-wide state of one logger name: level, queue and writer thread.
struct LogSetup {
  std::string name;
  fs::path file_path;
  LogLevel level = LogLevel::info;
  std::unique_ptr<RotatingFile> writer;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> queue;
  bool stopping = false;
  std::thread listener;

  // About a millisecond of sealing between two looks at the queue; the
  // records of one look are written with one write.
  static constexpr int RECORDS_BETWEEN_TAKES = 32;

  void enqueue(std::string record) {
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(record));
    }
    wake.notify_one();
  }

  // Takes what callers queued into the compact backlog, then seals a few of
  // the oldest records, so records waiting behind a busy writer stay packed.
  // The writer runs at the service's own priority: the records about trouble
  // must reach the file while the machine is busy, before a crash can lose them.
  void run_listener() {
    platform::set_current_thread_name("sync-client-log");
    LogBacklog backlog;
    std::deque<std::string> taken;
    std::vector<std::string> batch;
    batch.reserve(RECORDS_BETWEEN_TAKES);
    for (;;) {
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !queue.empty() || !backlog.empty(); });
        if (queue.empty() && backlog.empty() && stopping) return;
        taken.swap(queue);
      }
      for (const auto& queued : taken) backlog.push(queued);
      taken.clear();
      batch.resize(RECORDS_BETWEEN_TAKES);
      std::size_t count = 0;
      while (count < batch.size() && backlog.pop(batch[count])) ++count;
      batch.resize(count);
      writer->write_records(batch);
    }
  }

  void drain_and_stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_one();
    if (listener.joinable()) listener.join();
  }
};

namespace {

std::mutex registry_mutex;
std::map<std::string, std::shared_ptr<LogSetup>>& registry() {
  static std::map<std::string, std::shared_ptr<LogSetup>> setups;
  return setups;
}
// Names whose log was closed and not set up again (guarded by registry_mutex).
std::set<std::string>& closed_names() {
  static std::set<std::string> names;
  return names;
}

struct FoundSetup {
  std::shared_ptr<LogSetup> setup;
  bool closed = false;
};

FoundSetup find_setup(const std::string& name) {
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(name);
  if (it != registry().end()) return {it->second, false};
  return {nullptr, closed_names().contains(name)};
}

std::string format_record(LogLevel level, const std::string& message) {
  auto now = std::chrono::system_clock::now();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // Written by fmt in the one allocation of the record: this runs on every caller's thread.
  std::tm local = platform::local_broken_down_time(std::chrono::system_clock::to_time_t(now));
  return fmt::format("{:%Y-%m-%d %H:%M:%S},{:03d} | {:<7} | {}", local, millis, log_level_name(level), message);
}

std::string resolve_public_key(const std::string& argument, const std::optional<fs::path>& key_path) {
  if (!argument.empty()) return argument;
  std::error_code ignored;
  // A key file that exists is used even when it reads as empty; only a
  // missing one falls back to the built-in key.
  if (key_path && fs::exists(*key_path, ignored)) return read_trimmed_text_file(*key_path);
  return build_settings::LOG_ENCRYPTION_PUBLIC_KEY_B64;
}

void delete_plaintext_leftovers(const fs::path& file_path, int backup_count) {
  for (int i = 0; i <= backup_count; ++i) {
    fs::path candidate = i == 0 ? file_path : fs::path(file_path.string() + "." + std::to_string(i));
    if (!looks_encrypted_log_file(candidate)) {
      std::error_code ignored;  // a file that vanished meanwhile is no error
      fs::remove(candidate, ignored);
    }
  }
}

}  // namespace

const char* log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "DEBUG";
    case LogLevel::info: return "INFO";
    case LogLevel::warning: return "WARNING";
    case LogLevel::error: return "ERROR";
  }
  return "INFO";
}

std::string describe_current_exception() {
  auto current = std::current_exception();
  if (!current) return "NoneType: None";
  std::string type_name = "exception";
  if (auto* type = abi::__cxa_current_exception_type()) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    type_name = status == 0 && demangled ? demangled : type->name();
    std::free(demangled);
  }
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& error) {
    return type_name + ": " + error.what();
  } catch (...) {
    return type_name;
  }
}

bool Logger::is_enabled_for(LogLevel level) const {
  auto [setup, closed] = find_setup(name_);
  if (closed) return false;
  if (!setup) return level >= LogLevel::warning;
  return level >= setup->level;
}

void Logger::log(LogLevel level, const std::string& message) const {
  auto [setup, closed] = find_setup(name_);
  // A closed log's program is ending and its last line is written: a late
  // record is dropped, never shown readable on standard error.
  if (closed) return;
  if (!setup) {
    // Nothing set up for this name: like an unconfigured logger, only
    // warnings and errors reach standard error.
    if (level >= LogLevel::warning) std::cerr << message << std::endl;
    return;
  }
  if (level < setup->level) return;
  setup->enqueue(format_record(level, message));
}

LoggingManager::LoggingManager(const std::string& app_name, const fs::path& log_dir_path, LogLevel level, int max_mbs,
                               int backup_count, std::optional<bool> encrypted, const std::string& public_key_b64,
                               const std::optional<fs::path>& public_key_path)
    : Logger(app_name) {
  if ((setup_ = find_setup(app_name).setup)) return;  // attach to the live set-up
  auto setup = std::make_shared<LogSetup>();
  setup->name = app_name;
  setup->level = level;
  setup->file_path = log_dir_path / (app_name + ".log");
  const bool encrypt = encrypted.value_or(build_settings::ENCRYPT_LOGS);
  const std::uint64_t max_bytes = static_cast<std::uint64_t>(max_mbs) * 1024 * 1024;
  std::string key;
  if (encrypt) {
    key = resolve_public_key(public_key_b64, public_key_path);
    if (key.empty()) throw ConfigurationError("Encrypted logging requires a public key");
    try {
      parse_public_key_b64(key);
    } catch (const std::invalid_argument& bad_key) {
      throw ConfigurationError(bad_key.what());
    }
  }
  fs::create_directories(log_dir_path);
  if (encrypt) {
    delete_plaintext_leftovers(setup->file_path, backup_count);
    setup->writer = std::make_unique<SealedBoxRotatingFileHandler>(setup->file_path, key, max_bytes, backup_count);
  } else {
    setup->writer = std::make_unique<PlainRotatingFileHandler>(setup->file_path, max_bytes, backup_count);
  }
  platform::set_file_mode(setup->file_path, platform::GROUP_READ_WRITE_MODE);
  setup->listener = std::thread([raw = setup.get()] { raw->run_listener(); });
  {
    std::lock_guard lock(registry_mutex);
    registry()[app_name] = setup;
    closed_names().erase(app_name);
  }
  setup_ = std::move(setup);
  owns_setup_ = true;
}

LoggingManager::~LoggingManager() {
  if (owns_setup_) close();
}

std::string LoggingManager::get_log_file_path() const { return setup_ ? setup_->file_path.string() : std::string(); }

void LoggingManager::close() {
  if (!setup_) return;
  auto setup = std::move(setup_);
  {
    std::lock_guard lock(registry_mutex);
    auto it = registry().find(setup->name);
    if (it != registry().end() && it->second == setup) {
      registry().erase(it);
      closed_names().insert(setup->name);
    }
  }
  setup->drain_and_stop();
}

}  // namespace vyn_sync
