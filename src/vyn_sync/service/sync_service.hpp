// The sync service: owns the scheduler thread and the service operations.
// This is the runtime's minimal form: the scheduler thread waits for stop.
// Thread-safety: `start` and `stop` are called from the runtime's main thread;
// `stop` may also come from a control request and is harmless when repeated.
#pragma once

#include <memory>
#include <thread>

#include "vyn_sync/helpers/event.hpp"
#include "vyn_sync/helpers/logger.hpp"
#include "vyn_sync/config/paths.hpp"

namespace vyn_sync {

class YamlSettingsStore;

class SyncService {
 public:
  static constexpr auto THREAD_JOIN_TIMEOUT = std::chrono::seconds(5);

  // Loads the settings; their errors (a saved secret that does not decrypt) propagate.
  SyncService(YamlSettingsStore* settings_store, Logger logger, ServicePaths paths);
  ~SyncService();
  SyncService(const SyncService&) = delete;
  SyncService& operator=(const SyncService&) = delete;

  // Starts the scheduler thread and returns at once.
  void start();
  // Asks the scheduler to end and waits at most 5 seconds for it.
  void stop();

 private:
  void _run_scheduler();

  YamlSettingsStore* settings_store_;
  Logger logger_;
  ServicePaths paths_;
  Event stop_event_;
  Event scheduler_done_;
  std::thread scheduler_thread_;
};

}  // namespace vyn_sync
