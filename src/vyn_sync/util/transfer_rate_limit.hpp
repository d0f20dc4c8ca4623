// A cap on the bytes per second that several transfers move together: each
// transfer asks before it passes a piece on, and the pieces of all of them
// are spaced so that their sum keeps to the rate. Whoever waits longest does
// not matter; the total does.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "vyn_sync/util/chunk_source.hpp"

namespace vyn_sync {

class TransferRateLimit {
 public:
  explicit TransferRateLimit(std::uint64_t bytes_per_second = 0) : rate_(bytes_per_second) {}

  // 0: no cap. Takes effect for the next piece.
  void set_rate(std::uint64_t bytes_per_second);
  std::uint64_t rate() const;

  // Waits until `bytes` more may pass; at once without a cap. Returns false,
  // without waiting further, once `stop` is triggered.
  bool take(std::size_t bytes, const std::stop_token& stop);

 private:
  using Clock = std::chrono::steady_clock;
  mutable std::mutex mutex_;
  std::uint64_t rate_;
  Clock::time_point next_free_{};  // when the bytes granted so far have passed at the rate
};

// Passes the chunks of `source` on, each once the limit lets it (every chunk
// at once without a limit). A stop while waiting ends the stream with
// std::runtime_error("Transfer stopped").
class RateLimitedSource : public ChunkSource {
 public:
  RateLimitedSource(ChunkSource& source, TransferRateLimit* limit, std::stop_token stop)
      : source_(source), limit_(limit), stop_(std::move(stop)) {}
  std::optional<std::string> next() override;

 private:
  ChunkSource& source_;
  TransferRateLimit* limit_;
  std::stop_token stop_;
};

}  // namespace vyn_sync
