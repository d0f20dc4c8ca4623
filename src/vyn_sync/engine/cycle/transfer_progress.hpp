// The download figures of the running sync cycle, for progress displays that
// need more than the project-level progress map: versions and bytes stored
// so far against what the cycle has planned, and what failed or needed no
// download. Totals grow as each project's versions are chosen, so they are
// final only once the last project began; the last report of a cycle is
// what it did.
//
// Thread-safety: a plain value; the cycle reports it on its own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vyn_sync {

// One version a cycle did not get, and why.
struct VersionFailure {
  std::string project;  // display name
  std::string version;  // version number, else id
  std::string error;

  bool operator==(const VersionFailure&) const = default;
};

// How many failures a report names; the rest are only counted, so one bad
// cycle over a large catalog cannot grow the report without bound.
inline constexpr std::size_t REPORTED_VERSION_FAILURES = 5;

struct TransferProgress {
  std::int64_t versions_done = 0;          // versions downloaded and recorded
  std::int64_t versions_total = 0;         // versions chosen for download so far
  std::int64_t bytes_done = 0;             // file sizes of the versions recorded
  std::int64_t bytes_received = 0;         // bytes downloads received, also of files still downloading
  std::int64_t bytes_expected = 0;         // file sizes of the versions chosen (0 where the cloud gives none)
  std::int64_t versions_failed = 0;        // downloads that failed after their attempts, or that a stop dropped
  std::int64_t versions_skipped = 0;       // chosen by the policy but already stored: nothing to download
  std::vector<VersionFailure> failures{};  // the first REPORTED_VERSION_FAILURES, in the order they were met

  bool operator==(const TransferProgress&) const = default;
};

// Receives the figures after each change, on the cycle's thread.
using TransferCallback = std::function<void(const TransferProgress&)>;

// Hears of bytes as a download receives them, on the download worker, chunk
// by chunk: it must cost no more than an atomic addition or so. A failed
// attempt gives its bytes back with a negative count.
class ReceivedBytes {
 public:
  virtual ~ReceivedBytes() = default;
  virtual void add(std::int64_t bytes) = 0;
};

// One project's download figures: the project whose files are moving, for
// displays that name it. Bytes grow while its files download.
struct ProjectTransfer {
  std::string project_id;
  std::string project_name;
  std::size_t index = 0;  // 1-based position in the cycle
  std::size_t total = 0;
  std::int64_t versions_done = 0;
  std::int64_t versions_total = 0;
  std::int64_t versions_failed = 0;
  std::int64_t bytes_done = 0;  // received so far, files still downloading included
  std::int64_t bytes_total = 0;
  std::int64_t cycle_bytes_received = 0;  // the whole cycle's TransferProgress::bytes_received
  bool finished = false;                  // every download of the project is recorded or failed

  bool operator==(const ProjectTransfer&) const = default;
};

// Receives a project's figures when its downloads are queued, as they are
// recorded, at most a few times a second while its files download, and once
// when it is finished. Called on the cycle's thread and on download workers,
// so it must be safe to call from any thread and must not block.
using ProjectTransferCallback = std::function<void(const ProjectTransfer&)>;

}  // namespace vyn_sync
