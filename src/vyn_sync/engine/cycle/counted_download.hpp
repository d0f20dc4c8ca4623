// A download body that tells the cycle's byte counters of each chunk as it
// passes, for live progress.
// Thread-safety: one download's; the counters it feeds are atomic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vyn_sync/engine/cycle/transfer_progress.hpp"
#include "vyn_sync/util/chunk_source.hpp"

namespace vyn_sync {

// Tells `received` of each chunk as it passes; unless kept, gives the bytes
// back when the attempt ends, so a failed attempt does not count as progress.
class CountedDownload : public ChunkSource {
 public:
  CountedDownload(ChunkSource& body, ReceivedBytes* received) : body_(body), received_(received) {}
  ~CountedDownload() override {
    if (!kept_ && received_ && count_ > 0) received_->add(-count_);
  }
  CountedDownload(const CountedDownload&) = delete;
  CountedDownload& operator=(const CountedDownload&) = delete;

  std::optional<std::string> next() override {
    auto chunk = body_.next();
    if (chunk && !chunk->empty()) {
      auto size = static_cast<std::int64_t>(chunk->size());
      count_ += size;
      if (received_) received_->add(size);
    }
    return chunk;
  }
  std::int64_t keep() {
    kept_ = true;
    return count_;
  }

 private:
  ChunkSource& body_;
  ReceivedBytes* received_;
  std::int64_t count_ = 0;
  bool kept_ = false;
};

}  // namespace vyn_sync
