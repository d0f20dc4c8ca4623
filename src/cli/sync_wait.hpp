// `--wait`: follows the sync that `--sync-now` started until it ends,
// showing its progress: from the service's event stream, or, against an
// older service without one, by polling the status a few times a second.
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

// 0 when the sync did its job, with what it did ("Up to date", versions
// downloaded) as the display's last line; 1 when it failed or a download
// failed, with "Sync failed: <the service's last error>" and one line per
// named failed version on `err`, and 1 with "Sync did not run: <why>" when
// it found nothing to do for want of settings or a selection;
// WAIT_INTERRUPTED_EXIT_CODE once `interrupted` turns true. Client failures
// propagate. A service that does not report the last sync's record is
// judged by its last error alone.
int wait_for_sync(SyncServiceClient& client, ProgressDisplay& display, std::ostream& err,
                  const std::atomic<bool>& interrupted);

// Runs `wait_for_sync` with SIGINT turned into the interruption flag; after
// an interrupt (even one that came as the sync ended) the process then dies
// of SIGINT, as a program that handles Ctrl-C should.
int wait_for_sync_until_interrupted(SyncServiceClient& client, ProgressDisplay& display, std::ostream& err);

}  // namespace vyn_sync::cli
