// `--wait`: follows the sync that `--sync-now` started until it ends,
// polling the service a few times a second and showing its progress.
// Interrupting (Ctrl-C) stops the waiting, never the sync.
#pragma once

#include <atomic>
#include <chrono>
#include <ostream>

#include "cli/progress_display.hpp"
#include "vyn_sync/service/client/client.hpp"

namespace vyn_sync::cli {

inline constexpr int WAIT_INTERRUPTED_EXIT_CODE = 130;
inline constexpr std::chrono::milliseconds PROGRESS_POLL_INTERVAL{250};

// 0 when the sync ended without error; 1 with "Sync failed: <the service's
// last error>" on `err` when it failed; WAIT_INTERRUPTED_EXIT_CODE once
// `interrupted` turns true. Client failures propagate.
int wait_for_sync(SyncServiceClient& client, ProgressDisplay& display, std::ostream& err,
                  const std::atomic<bool>& interrupted);

// Runs `wait_for_sync` with SIGINT turned into the interruption flag; after
// an interrupt (even one that came as the sync ended) the process then dies
// of SIGINT, as a program that handles Ctrl-C should.
int wait_for_sync_until_interrupted(SyncServiceClient& client, ProgressDisplay& display, std::ostream& err);

}  // namespace vyn_sync::cli
