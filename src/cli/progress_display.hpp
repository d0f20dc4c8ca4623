// Where a waited-for sync's progress goes: one line redrawn in place on a
// terminal, or one plain line per project when the output is a file or pipe.
// Thread-safety: one thread drives a display.
#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "cli/sync_progress_view.hpp"

namespace vyn_sync::cli {

class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  // A new reading while the sync runs.
  virtual void update(const SyncProgressSnapshot& snapshot) = 0;
  // The sync ended; `last` holds the figures of its end. A non-empty
  // `summary` (what the sync did) ends the output on a line of its own; a
  // sync that had no project to sync shows only that line.
  virtual void finish(const SyncProgressSnapshot& last, const std::string& summary = "") = 0;
};

std::unique_ptr<ProgressDisplay> make_progress_display(std::ostream& out, bool terminal);
// {"type": "progress", "project", "project_index", ...} a line per reading.
std::unique_ptr<ProgressDisplay> make_json_lines_display(std::ostream& out);

}  // namespace vyn_sync::cli
