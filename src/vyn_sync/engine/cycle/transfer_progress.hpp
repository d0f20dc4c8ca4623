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
  std::int64_t bytes_expected = 0;         // file sizes of the versions chosen (0 where the cloud gives none)
  std::int64_t versions_failed = 0;        // downloads that failed after their attempts, or that a stop dropped
  std::int64_t versions_skipped = 0;       // chosen by the policy but already stored: nothing to download
  std::vector<VersionFailure> failures{};  // the first REPORTED_VERSION_FAILURES, in the order they were met

  bool operator==(const TransferProgress&) const = default;
};

// Receives the figures after each change, on the cycle's thread.
using TransferCallback = std::function<void(const TransferProgress&)>;

}  // namespace vyn_sync
