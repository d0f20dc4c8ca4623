#include "vyn_sync/service/runtime/runtime.hpp"

#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "vyn_sync/config/settings_file.hpp"
#include "vyn_sync/config/store.hpp"
#include "vyn_sync/http/tls_diagnostics.hpp"
#include "vyn_sync/http/transfer_stop.hpp"
#include "vyn_sync/platform/service_manager.hpp"
#include "vyn_sync/platform/stop_signals.hpp"
#include "vyn_sync/service/runtime/service_home.hpp"
#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/release_version.hpp"

namespace vyn_sync {

SyncServiceRuntime::SyncServiceRuntime(ServicePaths paths) : service_paths(std::move(paths)) {}

SyncServiceRuntime::~SyncServiceRuntime() {
  // A control thread that outlived its bounded wait ends with the process.
  if (ipc_thread && ipc_thread->joinable()) ipc_thread->detach();
}

namespace {

// Test runs shorten the interval's minute so a scheduled sync comes in
// seconds; a value that is not a positive number of seconds is ignored.
SyncServiceOptions sync_service_options() {
  SyncServiceOptions options;
  const char* seconds_text = std::getenv(TEST_SECONDS_PER_MINUTE_ENV_VAR);
  if (!seconds_text) return options;
  char* end = nullptr;
  double seconds = std::strtod(seconds_text, &end);
  if (end != seconds_text && *end == '\0' && seconds > 0 && seconds <= SECONDS_PER_MINUTE)
    options.minute = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  return options;
}

// The store reads a file it cannot parse as empty settings; at start-up that
// would run a machine on defaults its administrator never chose, so the
// service refuses and says which file to mend.
void refuse_unreadable_settings(const ServicePaths& paths, const Logger& logger) {
  std::string reason = SettingsFile(paths.config_path(), logger).unreadable_reason();
  if (reason.empty()) return;
  std::string message = "The settings file " + paths.config_path().string() + " cannot be read (" + reason +
                        "); correct it or move it away, then start the service again";
  logger.error("%s", message);
  throw ConfigurationError(message);
}

std::unique_ptr<SyncServiceHttpServer> make_control_server(SyncService* service, int port, const ServicePaths& paths,
                                                           const Logger& logger) {
  try {
    return std::make_unique<SyncServiceHttpServer>(service, port, paths, logger);
  } catch (const boost::system::system_error& error) {
    if (error.code() != boost::system::errc::address_in_use) throw;
    throw ConfigurationError("The control port 127.0.0.1:" + std::to_string(port) + " is taken by another program (" +
                             error.what() + "); stop it or free the port");
  }
}

}  // namespace

std::unique_ptr<SyncServiceRuntime> create_runtime(std::optional<ServicePaths> service_paths, int ipc_port) {
  auto runtime =
      std::make_unique<SyncServiceRuntime>(service_paths.value_or(ServicePaths::default_paths()).made_absolute());
  const auto& paths = runtime->service_paths;
  runtime->logger = std::make_unique<LoggingManager>(
      SERVICE_LOGGER_NAME, paths.logs_dir(), LogLevel::info, LoggingManager::DEFAULT_MAX_MBS,
      LoggingManager::DEFAULT_BACKUP_COUNT, std::nullopt, "", paths.logging_public_key_path());
  Logger logger = *runtime->logger;
  refuse_unreadable_settings(paths, logger);
  runtime->settings_store =
      std::make_unique<YamlSettingsStore>(SettingsStoreOptions{.service_paths = paths, .logger = logger});
  runtime->sync_service =
      std::make_unique<SyncService>(*runtime->settings_store, logger, paths, nullptr, sync_service_options());
  runtime->ipc_server = make_control_server(runtime->sync_service.get(), ipc_port, paths, logger);
  return runtime;
}

void SyncServiceRuntime::request_stop() {
  logger->info("Sync client service stop requested");
  stop_event.set();
}

void SyncServiceRuntime::start() {
  logger->info("Sync client version: %s", release_version());
  log_tls_runtime_diagnostics(logger.get(), "service_startup");
  sync_service->start();
  ipc_thread = ipc_server->start_background();
  auto [host, port] = ipc_server->server_address();
  logger->info("Sync client service started on %s:%s", host, port);
  platform::notify_service_ready();
}

void SyncServiceRuntime::wait() { stop_event.wait(); }

bool SyncServiceRuntime::stop() {
  platform::notify_service_stopping();
  stop_event.set();
  const auto deadline = std::chrono::steady_clock::now() + STOP_WAIT;
  // Asked first, so a sync whose cloud call is cut off below sees why.
  sync_service->request_stop();
  stop_http_transfers();
  auto remaining = [&] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  };
  bool ended = sync_service->stop(remaining());
  ipc_server->shutdown();
  // shutdown returns once the serving loop has ended, so this join is short.
  if (ipc_thread && ipc_thread->joinable()) ipc_thread->join();
  ended = ipc_server->wait_for_requests(deadline) && ended;
  logger->info("Sync client service stopped");
  logger->close();
  return ended;
}

namespace {

// Hands stop requests to the runtime once it is built; one that comes while
// building calls the cloud calls off at once and is passed on afterwards.
class StopRequests {
 public:
  void on_signal() {
    std::lock_guard lock(mutex_);
    if (runtime_) {
      runtime_->request_stop();
      return;
    }
    stop_http_transfers();
    came_while_building_ = true;
  }
  // True when a stop came while building.
  bool built(SyncServiceRuntime* runtime) {
    std::lock_guard lock(mutex_);
    runtime_ = runtime;
    return came_while_building_;
  }

 private:
  std::mutex mutex_;
  SyncServiceRuntime* runtime_ = nullptr;
  bool came_while_building_ = false;
};

}  // namespace

int run() {
  platform::FileLock home_lock;  // outlives the runtime: the home stays ours until the end
  StopRequests stop_requests;
  std::unique_ptr<SyncServiceRuntime> runtime;
  // Declared after the runtime, so it stops watching before the runtime goes.
  platform::StopSignalWatcher watcher([&stop_requests] { stop_requests.on_signal(); });
  try {
    auto paths = ServicePaths::default_paths().made_absolute();
    home_lock = claim_service_home(paths);
    runtime = create_runtime(paths);
  } catch (const ConfigurationError& error) {
    std::cerr << "sync-service: " << error.what() << std::endl;
    return EXIT_CONFIGURATION_ERROR;
  } catch (const std::exception& error) {
    std::cerr << "sync-service: " << error.what() << std::endl;
    return 1;
  }
  if (stop_requests.built(runtime.get())) {
    runtime->request_stop();
  } else {
    try {
      runtime->start();
    } catch (const std::exception& error) {
      std::cerr << "sync-service: " << error.what() << std::endl;
      std::_Exit(1);  // threads already started end with the process
    }
    runtime->wait();
  }
  if (!runtime->stop()) {
    // A thread outlived the bounded waits; destroying the components would
    // wait for it. The log is closed, so the process ends here.
    std::_Exit(0);
  }
  return 0;
}

}  // namespace vyn_sync
