// Where a waited-for sync's progress goes: one line redrawn in place on a
// terminal, or one plain line per project when the output is a file or pipe.
// Thread-safety: one thread drives a display.
#pragma once

#include <chrono>
#include <memory>
#include <ostream>

#include "cli/sync_progress_view.hpp"

namespace vyn_sync::cli {

class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  // A new reading while the sync runs.
  virtual void update(const SyncProgressSnapshot& snapshot) = 0;
  // The sync ended; `last` holds the figures of its end.
  virtual void finish(const SyncProgressSnapshot& last) = 0;
};

std::unique_ptr<ProgressDisplay> make_progress_display(std::ostream& out, bool terminal);

}  // namespace vyn_sync::cli
