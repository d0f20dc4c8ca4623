/*
 * Lends out transfer slots and collects them again. acquire takes an idle slot or builds one and
 * wraps it in a lease; releasing, destroying or overwriting the lease sends the slot back through
 * the shared state.
 */
#include "vyn_sync/http/curl_transfer_pool.hpp"

#include "vyn_sync/http/curl_share.hpp"
#include "vyn_sync/util/idle_pool.hpp"

namespace vyn_sync {

struct CurlTransferPoolState {
  // Declared first so it is destroyed last, after every slot that uses it.
  CurlShare share;
  IdlePool<CurlTransfer> idle{CurlTransferPool::MAX_IDLE_TRANSFERS};

  void give_back(std::unique_ptr<CurlTransfer> transfer) {
    // Detaches the handle before the slot becomes idle, so an unfinished transfer does not linger
    // in the pool.
    transfer->stop();
    idle.give_back(std::move(transfer));
  }
};

CurlTransferLease::CurlTransferLease(std::shared_ptr<CurlTransferPoolState> pool,
                                     std::unique_ptr<CurlTransfer> transfer)
    : pool_(std::move(pool)), transfer_(std::move(transfer)) {}

CurlTransferLease::~CurlTransferLease() { release(); }

CurlTransferLease::CurlTransferLease(CurlTransferLease&&) noexcept = default;

CurlTransferLease& CurlTransferLease::operator=(CurlTransferLease&& other) noexcept {
  if (this != &other) {
    // The slot held so far must go back to its own pool before pool_ is replaced.
    release();
    pool_ = std::move(other.pool_);
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

void CurlTransferLease::release() {
  // After a move or an earlier release transfer_ is null, so calling this again does nothing.
  if (transfer_ && pool_) pool_->give_back(std::move(transfer_));
  transfer_.reset();
}

CurlTransferPool::CurlTransferPool() : state_(std::make_shared<CurlTransferPoolState>()) {}

CurlTransferLease CurlTransferPool::acquire() {
  auto transfer = state_->idle.take();
  if (transfer) {
    transfer->prepare();
  } else {
    // The slot's constructor already runs prepare, so only reused slots need the call above.
    transfer = std::make_unique<CurlTransfer>(state_->share.get());
  }
  return CurlTransferLease(state_, std::move(transfer));
}

}  // namespace vyn_sync
