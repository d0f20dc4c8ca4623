// service/runtime/: the process of sync-service — builds, starts and stops the service and the control server.
//
// The composition root of sync-service: builds the long-lived components in a
// fixed order, starts them, waits for a stop request and stops them in order
// with bounded waits: the stop calls every cloud call off, waits for the
// threads that can log, and closes the log last. Used from the program's main
// thread only, apart from `request_stop`, which any thread may call.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "vyn_sync/config/paths.hpp"
#include "vyn_sync/logging/logger.hpp"
#include "vyn_sync/service/control/server.hpp"
#include "vyn_sync/service/core/sync_service.hpp"
#include "vyn_sync/util/event.hpp"

namespace vyn_sync {

inline constexpr const char* SERVICE_LOGGER_NAME = "sync_client";
// Test runs only: the seconds one minute of the sync interval lasts (a
// decimal number above 0 and at most 60).
inline constexpr const char* TEST_SECONDS_PER_MINUTE_ENV_VAR = "SYNC_CLIENT_TEST_SECONDS_PER_MINUTE";

// The exit status of a start-up the administrator must mend (sysexits'
// EX_CONFIG): no or a bad log key, an unreadable settings file, the control
// port taken. The unit's RestartPreventExitStatus names it.
inline constexpr int EXIT_CONFIGURATION_ERROR = 78;

struct SyncServiceRuntime {
  ServicePaths service_paths;
  std::unique_ptr<LoggingManager> logger;
  std::unique_ptr<YamlSettingsStore> settings_store;
  std::unique_ptr<SyncService> sync_service;
  std::unique_ptr<SyncServiceHttpServer> ipc_server;
  Event stop_event;
  std::optional<std::thread> ipc_thread;

  explicit SyncServiceRuntime(ServicePaths paths);
  ~SyncServiceRuntime();
  SyncServiceRuntime(const SyncServiceRuntime&) = delete;
  SyncServiceRuntime& operator=(const SyncServiceRuntime&) = delete;

  // The longest `stop` waits in all for the threads of the components.
  static constexpr auto STOP_WAIT = std::chrono::seconds(6);

  void start();
  void wait();
  // True when every thread of the components ended within STOP_WAIT; the
  // log is closed either way.
  bool stop();
  // The stop handler: logs the request and sets the stop event.
  void request_stop();
};

// Builds the components (not started). Throws when any of them fails to
// build: ConfigurationError for the failures EXIT_CONFIGURATION_ERROR names.
std::unique_ptr<SyncServiceRuntime> create_runtime(std::optional<ServicePaths> service_paths = std::nullopt,
                                                   int ipc_port = DEFAULT_IPC_PORT);

// The program: install the stop handler, build, start, wait, stop. Returns the
// exit status; a failure while building or starting is reported on standard
// error with EXIT_CONFIGURATION_ERROR for a configuration error, else 1. A stop request while building calls the
// cloud calls off at once and skips the start.
int run();

}  // namespace vyn_sync
