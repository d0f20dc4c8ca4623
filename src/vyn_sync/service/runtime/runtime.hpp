// service/runtime/: the process of sync-service — builds, starts and stops the service and the control server.
//
// The composition root of sync-service: builds the long-lived components in a
// fixed order, starts them, waits for a stop request and stops them in order
// with bounded waits. Used from the program's main thread only, apart from
// `request_stop`, which any thread may call.
#pragma once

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

  void start();
  void wait();
  void stop();
  // The stop handler: logs the request and sets the stop event.
  void request_stop();
};

// Builds the components (not started). Throws when any of them fails to build.
std::unique_ptr<SyncServiceRuntime> create_runtime(std::optional<ServicePaths> service_paths = std::nullopt,
                                                   int ipc_port = DEFAULT_IPC_PORT);

// The program: build, install the stop handler, start, wait, stop. Returns the
// exit status; a failure while building or starting is reported on standard
// error with a non-zero status.
int run();

}  // namespace vyn_sync
