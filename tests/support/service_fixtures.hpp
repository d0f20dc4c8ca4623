// Test support for the sync backend and the sync service: a settings store
// over a temp folder with secrets in memory, a fake cloud whose project
// listing can be held shut, and backends and services built over them.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "support/memory_credential_store.hpp"
#include "support/sync_engine_fixtures.hpp"
#include "vyn_sync/backend/sync_backend.hpp"
#include "vyn_sync/config/store.hpp"
#include "vyn_sync/database/sqlite_project_database.hpp"
#include "vyn_sync/service/core/sync_service.hpp"
#include "vyn_sync/util/event.hpp"

namespace vyn_sync::test_support {

// A fake cloud that counts sync cycles (each lists the versions of its one
// project) and can hold every listing until it is opened.
class GatedApiManager : public FakeApiManager {
 public:
  Event open;       // set: listings pass
  Event listening;  // set once a listing waits or passed

  GatedApiManager() { open.set(); }

  std::vector<ProjectData> get_all_projects(const std::optional<std::string>& since) override {
    listening.set();
    open.wait();
    return FakeApiManager::get_all_projects(since);
  }
  std::vector<ProjectVersion> get_all_versions(const std::string& project_id,
                                               const std::optional<std::string>& since) override {
    ++cycles;
    return FakeApiManager::get_all_versions(project_id, since);
  }

  std::atomic<int> cycles{0};
};

inline constexpr const char* SERVICE_TEST_API_URL = "https://api.service.test";

// Polls `done` every 10 ms until it holds or `timeout` passes.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct ServiceFixture {
  TempDir temp;
  LogCapture log{temp.path()};
  std::shared_ptr<GatedApiManager> cloud = std::make_shared<GatedApiManager>();
  std::shared_ptr<MemoryCredentialStore> secrets = std::make_shared<MemoryCredentialStore>();
  YamlSettingsStore store{SettingsStoreOptions{.credential_store = secrets,
                                               .service_paths = ServicePaths::from_base_dir(temp / "home"),
                                               .logger = log.logger()}};
  TokenRefresher refresher = nullptr;

  ServiceFixture() {
    cloud->projects = {make_project("p1", "Press Line", "2024-02-01T09:00:00Z")};
    cloud->versions["p1"] = {make_version("a1", "1", "2024-01-10T00:00:00Z")};
    cloud->versions["p1"][0].file_size = 4096;
    cloud->default_bodies[url_of("a1")] = std::string(4096, 'v');
  }

  // Saves a ready configuration (user, password, local folder, the interval)
  // and a selection of p1.
  void configure(int sync_interval = 0) {
    SyncSettings settings;
    settings.username = "user";
    settings.password = "pw";
    settings.api_url = SERVICE_TEST_API_URL;
    settings.local_path = (temp / "store").string();
    settings.sync_interval = sync_interval;
    store.save(settings);
    store.save_selected_filters({"p1"});
    // As a service that made the selection would have: recorded its deployment.
    SQLiteProjectDatabase(store.service_paths().project_db_path()).set_project_cache_api_url(SERVICE_TEST_API_URL);
  }

  void set_interval(int minutes) {
    auto settings = store.load();
    settings.sync_interval = minutes;
    store.save(settings);
  }

  SyncBackendSeams seams() {
    return {.project_manager_factories = {.make_api_manager =
                                              [this](const ApiCredentials&, const OptionalLogger&) {
                                                return std::shared_ptr<APIManager>(cloud);
                                              }},
            .refresh_tokens = refresher};
  }

  std::unique_ptr<SyncBackend> make_backend() {
    return std::make_unique<SyncBackend>(store, log.logger(), std::nullopt, nullptr, seams());
  }

  // A service whose interval minute lasts `minute`.
  std::unique_ptr<SyncService> make_service(std::chrono::milliseconds minute = std::chrono::minutes(1)) {
    return std::make_unique<SyncService>(store, log.logger(), std::nullopt, make_backend(),
                                         SyncServiceOptions{.minute = minute});
  }
};

}  // namespace vyn_sync::test_support
