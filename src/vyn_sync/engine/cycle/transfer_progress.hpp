// The download figures of the running sync cycle, for progress displays that
// need more than the project-level progress map: versions and bytes stored
// so far against what the cycle has planned. Totals grow as each project's
// versions are chosen, so they are final only once the last project began.
//
// Thread-safety: a plain value; the cycle reports it on its own thread.
#pragma once

#include <cstdint>
#include <functional>

namespace vyn_sync {

struct TransferProgress {
  std::int64_t versions_done = 0;   // versions downloaded and recorded
  std::int64_t versions_total = 0;  // versions chosen for download so far
  std::int64_t bytes_done = 0;      // file sizes of the versions recorded
  std::int64_t bytes_expected = 0;  // file sizes of the versions chosen (0 where the cloud gives none)

  bool operator==(const TransferProgress&) const = default;
};

// Receives the figures after each change, on the cycle's thread.
using TransferCallback = std::function<void(const TransferProgress&)>;

}  // namespace vyn_sync
