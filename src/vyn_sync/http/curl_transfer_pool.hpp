// The transfer slots of one HTTP session: handed out one per request, taken
// back afterwards with their open connections, so requests from any thread
// reuse connections without two threads ever touching the same handle. All
// slots share one CurlShare (DNS cache, TLS session ids).
//
// Thread-safety: `acquire` may be called from any thread; a lease belongs to
// the thread that uses it. Leases keep the pool's state alive, so a lease may
// outlive the pool object it came from.
#pragma once

#include <cstddef>
#include <memory>

#include "vyn_sync/http/curl_transfer.hpp"

namespace vyn_sync {

struct CurlTransferPoolState;

// A slot on loan; goes back to its pool when destroyed.
class CurlTransferLease {
 public:
  CurlTransferLease(std::shared_ptr<CurlTransferPoolState> pool, std::unique_ptr<CurlTransfer> transfer);
  ~CurlTransferLease();
  CurlTransferLease(CurlTransferLease&&) noexcept;
  CurlTransferLease& operator=(CurlTransferLease&&) noexcept;

  CurlTransfer& operator*() const { return *transfer_; }
  CurlTransfer* operator->() const { return transfer_.get(); }
  // Gives the slot back now (an unfinished transfer is stopped first).
  void release();

 private:
  std::shared_ptr<CurlTransferPoolState> pool_;
  std::unique_ptr<CurlTransfer> transfer_;
};

class CurlTransferPool {
 public:
  // Up to 8 download workers, the sync thread and a few control requests
  // run at once; more idle slots than that would only hold sockets open.
  static constexpr std::size_t MAX_IDLE_TRANSFERS = 12;

  CurlTransferPool();
  CurlTransferPool(const CurlTransferPool&) = delete;
  CurlTransferPool& operator=(const CurlTransferPool&) = delete;

  // An idle slot (the most recently used, whose connections are likeliest
  // still open), or a new one; prepared for a new request.
  CurlTransferLease acquire();

 private:
  std::shared_ptr<CurlTransferPoolState> state_;
};

}  // namespace vyn_sync
