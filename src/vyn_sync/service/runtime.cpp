/*
 * Builds the service's components, runs them until a stop is requested and takes them down again.
 * run drives the sequence: create_runtime wires the parts together, start launches them, and wait
 * blocks on stop_event. The signal watcher's callback only sets that event through request_stop,
 * so the teardown in stop happens on the thread that called run.
 */
#include "vyn_sync/service/runtime.hpp"

#include <iostream>

#include "vyn_sync/config/store.hpp"
#include "vyn_sync/platform/service_manager.hpp"
#include "vyn_sync/platform/stop_signals.hpp"
#include "vyn_sync/helpers/tls_diagnostics.hpp"
#include "vyn_sync/helpers/version.hpp"

namespace vyn_sync {

SyncServiceRuntime::SyncServiceRuntime(ServicePaths paths) : service_paths(std::move(paths)) {}

// Destroying a std::thread that is still joinable would call std::terminate. After a completed
// stop the thread is already joined and nothing is detached.
SyncServiceRuntime::~SyncServiceRuntime() {
  // A control thread that outlived its bounded wait ends with the process.
  if (ipc_thread && ipc_thread->joinable()) ipc_thread->detach();
}

// The build order follows the dependencies: the logger comes first because the others take it,
// then the store, the service that uses the store, and the server that uses the service.
std::unique_ptr<SyncServiceRuntime> create_runtime(std::optional<ServicePaths> service_paths, int ipc_port) {
  auto runtime = std::make_unique<SyncServiceRuntime>(service_paths.value_or(ServicePaths::default_paths()));
  const auto& paths = runtime->service_paths;
  runtime->logger = std::make_unique<LoggingManager>(SERVICE_LOGGER_NAME, paths.logs_dir(), LogLevel::info,
                                                     LoggingManager::DEFAULT_MAX_MBS,
                                                     LoggingManager::DEFAULT_BACKUP_COUNT, std::nullopt, "",
                                                     paths.logging_public_key_path());
  Logger logger = *runtime->logger;
  runtime->settings_store =
      std::make_unique<YamlSettingsStore>(SettingsStoreOptions{.service_paths = paths, .logger = logger});
  runtime->sync_service = std::make_unique<SyncService>(runtime->settings_store.get(), logger, paths);
  runtime->ipc_server = std::make_unique<SyncServiceHttpServer>(runtime->sync_service.get(), ipc_port, paths, logger);
  return runtime;
}

void SyncServiceRuntime::request_stop() {
  logger->info("Sync client service stop requested");
  stop_event.set();
}

// Readiness is reported last, after both the sync service and the control server have been
// started.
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

// The log is closed last because the steps before it may still write to it. Setting the event here
// also releases a waiter when stop was not preceded by request_stop.
void SyncServiceRuntime::stop() {
  platform::notify_service_stopping();
  stop_event.set();
  sync_service->stop();
  ipc_server->shutdown();
  // shutdown returns once the serving loop has ended, so this join is short.
  if (ipc_thread && ipc_thread->joinable()) ipc_thread->join();
  logger->info("Sync client service stopped");
  logger->close();
}

int run() {
  std::unique_ptr<SyncServiceRuntime> runtime;
  try {
    runtime = create_runtime();
  } catch (const std::exception& error) {
    std::cerr << "sync-service: " << error.what() << std::endl;
    return 1;
  }
  // Created after the build, so the callback finds a non-null runtime, and declared after it, so
  // the watcher is destroyed first.
  platform::StopSignalWatcher watcher([&runtime] { runtime->request_stop(); });
  try {
    runtime->start();
  } catch (const std::exception& error) {
    std::cerr << "sync-service: " << error.what() << std::endl;
    std::_Exit(1);  // threads already started end with the process
  }
  runtime->wait();
  runtime->stop();
  return 0;
}

}  // namespace vyn_sync
