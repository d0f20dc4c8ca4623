// What one sync cycle or project operation works with from its start to its
// end: the collaborators as the project manager had published them when the
// operation began, and the download constants. A configuration change made
// meanwhile publishes new objects; the operation keeps these. The stop
// token asks the operation to end early.
//
// Thread-safety: a value shared read-only by the cycle's thread and its
// download workers; the objects it points to are themselves safe for
// concurrent use (see their headers).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "vyn_sync/api/api_manager.hpp"
#include "vyn_sync/database/project_database.hpp"
#include "vyn_sync/logging/optional_logger.hpp"
#include "vyn_sync/storage/storage_factory.hpp"
#include "vyn_sync/storage/storage_strategy.hpp"
#include "vyn_sync/util/keyed_mutex.hpp"
#include "vyn_sync/util/transfer_rate_limit.hpp"

namespace vyn_sync {

class LocationClaimRegistry;  // version_locations.hpp

struct DownloadSettings {
  int download_workers = 8;                          // parallel downloads per project, at most
  int download_idle_timeout_seconds = 20;            // longest wait for further bytes; set on the API client
  std::optional<double> download_timeout_seconds{};  // no overall limit; only shown in logs
  int download_retry_count = 1;                      // attempts after a failed one, without a pause
  // Further attempts after a failure that may pass (a dropped connection, a
  // time-out, a 5xx answer), each after a pause that starts at
  // `retry_backoff` and doubles: at most 1 + 2 + 4 s with the defaults.
  int transient_retry_count = 3;
  std::chrono::milliseconds retry_backoff{1000};
  // Versions at least this large (or of unknown size) keep a broken
  // transfer's bytes to continue it; smaller ones cost less to fetch again
  // than their resume record costs to keep.
  std::int64_t resume_min_bytes = 8 * 1024 * 1024;

  // The most attempts one version gets in one cycle.
  int attempts() const { return download_retry_count + transient_retry_count + 1; }
};

struct SyncRuntime {
  std::shared_ptr<APIManager> api_manager;            // null while credentials are incomplete
  std::shared_ptr<StorageStrategy> storage_strategy;  // null while no storage path is set
  StorageConfig storage_config;
  std::shared_ptr<ProjectDatabase> project_database;
  OptionalLogger logger;
  DownloadSettings downloads;
  // One hold per storage location being written (see hold_version_location);
  // shared by every runtime of one project manager; may be null.
  std::shared_ptr<KeyedMutex> version_writes{};
  // The locations claimed by the cycle and the checkouts running now and not
  // recorded yet (see VersionLocationClaims); shared like `version_writes`;
  // may be null.
  std::shared_ptr<LocationClaimRegistry> location_claims{};
  std::stop_token stop{};  // triggered: end the operation early, keeping what is complete
  // The cap on the bytes per second of every transfer of the manager (its
  // downloads and check-in uploads together); may be null: no cap.
  std::shared_ptr<TransferRateLimit> rate_limit{};
};

// The position of a project in its cycle (1-based index of n), for log lines.
struct ProjectPosition {
  std::size_t index = 0;
  std::size_t total = 0;
};

// Keeps two writers of one storage location apart: a sync cycle's download
// and a checkout's download of the same version would otherwise write the
// same file at the same time, and a checkout copying a stored file into its
// sandbox could read it half rewritten. Both hold the location for as long
// as they write (or read) it: until the result is destroyed; nothing when
// the runtime has no `version_writes` (a runtime made by hand, as in tests).
// Any thread; a hold belongs to the thread that took it.
inline std::unique_ptr<KeyedMutex::Hold> hold_version_location(const SyncRuntime& runtime,
                                                               const std::string& location) {
  if (!runtime.version_writes) return nullptr;
  return std::make_unique<KeyedMutex::Hold>(*runtime.version_writes, location);
}

}  // namespace vyn_sync
