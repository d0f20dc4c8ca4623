#include "vyn_sync/util/transfer_rate_limit.hpp"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace vyn_sync {

namespace {
// A stop is seen within this time while a piece waits.
constexpr std::chrono::milliseconds WAIT_STEP{100};
// Time a transfer left unused does not build up into a burst later.
constexpr std::chrono::milliseconds BURST{100};
}  // namespace

void TransferRateLimit::set_rate(std::uint64_t bytes_per_second) {
  std::lock_guard lock(mutex_);
  rate_ = bytes_per_second;
}

std::uint64_t TransferRateLimit::rate() const {
  std::lock_guard lock(mutex_);
  return rate_;
}

bool TransferRateLimit::take(std::size_t bytes, const std::stop_token& stop) {
  Clock::time_point start;
  {
    std::lock_guard lock(mutex_);
    if (rate_ == 0) return !stop.stop_requested();
    const auto now = Clock::now();
    start = std::max(next_free_, now - BURST);
    next_free_ = start + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(rate_)));
  }
  // The piece may pass once the pieces granted before it have had their time.
  while (Clock::now() < start) {
    if (stop.stop_requested()) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(WAIT_STEP, start - Clock::now()));
  }
  return !stop.stop_requested();
}

std::optional<std::string> RateLimitedSource::next() {
  auto chunk = source_.next();
  if (chunk && limit_ && !limit_->take(chunk->size(), stop_)) throw std::runtime_error("Transfer stopped");
  return chunk;
}

}  // namespace vyn_sync
