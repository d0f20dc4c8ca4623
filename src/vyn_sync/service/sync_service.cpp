#include "vyn_sync/service/sync_service.hpp"

#include "vyn_sync/config/store.hpp"
#include "vyn_sync/platform/threads.hpp"

namespace vyn_sync {

SyncService::SyncService(YamlSettingsStore* settings_store, Logger logger, ServicePaths paths)
    : settings_store_(settings_store), logger_(std::move(logger)), paths_(std::move(paths)) {
  // Loading the settings here makes a saved secret that no longer decrypts
  // stop the start-up instead of failing later in a sync.
  if (settings_store_) settings_store_->load();
}

SyncService::~SyncService() {
  stop();
  // A scheduler that did not end within the bounded wait is left to the
  // process exit, like every background thread of the service.
  if (scheduler_thread_.joinable()) scheduler_thread_.detach();
}

void SyncService::start() {
  if (scheduler_thread_.joinable()) return;
  stop_event_.clear();
  scheduler_done_.clear();
  scheduler_thread_ = std::thread([this] { _run_scheduler(); });
  logger_.info("Sync service scheduler started");
}

void SyncService::stop() {
  stop_event_.set();
  if (!scheduler_thread_.joinable()) return;
  if (scheduler_done_.wait_for(THREAD_JOIN_TIMEOUT)) {
    scheduler_thread_.join();
  }
}

void SyncService::_run_scheduler() {
  platform::set_current_thread_name("sync-client-service");
  stop_event_.wait();
  logger_.info("Sync service scheduler stopped");
  scheduler_done_.set();
}

}  // namespace vyn_sync
