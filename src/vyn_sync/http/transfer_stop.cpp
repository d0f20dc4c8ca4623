/*
 * Keeps one process-wide atomic flag that any thread can set, clear or read without a lock; it
 * starts cleared.
 */
#include "vyn_sync/http/transfer_stop.hpp"

#include <atomic>

namespace vyn_sync {

namespace {
std::atomic<bool> transfers_stopped{false};
}  // namespace

void stop_http_transfers() noexcept { transfers_stopped.store(true); }

void resume_http_transfers() noexcept { transfers_stopped.store(false); }

bool http_transfers_stopped() noexcept { return transfers_stopped.load(); }

}  // namespace vyn_sync
