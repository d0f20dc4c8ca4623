// Downloading one chosen version into the active storage, with its
// attempts.
//
// Thread-safety: runs on any thread (the download workers).
#pragma once

#include <string>

#include "vyn_sync/database/project_types.hpp"
#include "vyn_sync/engine/cycle/sync_runtime.hpp"
#include "vyn_sync/engine/cycle/transfer_progress.hpp"

namespace vyn_sync {

// The outcome of downloading one version.
struct VersionDownloadResult {
  bool success = false;
  std::string location;           // where the storage put the file; "" on failure
  double duration_seconds = 0.0;  // over all attempts
  std::string error;              // the last attempt's error; "" on success
  int attempts = 0;               // the attempt that succeeded, or the attempts made
  std::int64_t bytes = 0;         // the stored body's bytes; 0 on failure
};

// Streams the version's presigned download into the active storage.
// `stored_as` is the version as the storage is to see it (see
// VersionLocationClaims); it differs from `version` only in its number. A
// failure of the download or of the storage fails the attempt, and so does
// a body whose byte count differs from the version's `file_size` (when it is
// not 0), which is not stored; the result carries the last failure.
//
// Attempts: a failure that may pass (dropped connection, time-out, a 5xx,
// 408 or 429 answer) is tried again up to `transient_retry_count` times,
// after pauses that double from `retry_backoff`; any other failure gets
// `download_retry_count` immediate retries. A storage with resume files
// keeps what a broken attempt received (for versions of at least
// `resume_min_bytes`), and the next attempt asks only for
// the rest (resumable_download.hpp). Each chunk waits for the runtime's
// rate limit. Once the runtime's stop token is triggered the transfer and
// any pause end and no further attempt starts. `received`, when given,
// hears of every byte as it arrives and gets a failed attempt's bytes back.
VersionDownloadResult _download_and_store_version(const SyncRuntime& runtime, const ProjectData& project,
                                                  const ProjectVersion& version, const ProjectVersion& stored_as,
                                                  ReceivedBytes* received = nullptr);
VersionDownloadResult _download_and_store_version(const SyncRuntime& runtime, const ProjectData& project,
                                                  const ProjectVersion& version);

}  // namespace vyn_sync
