#include "cli/progress_display.hpp"

#include <optional>
#include <string>

namespace vyn_sync::cli {

namespace {

using Clock = std::chrono::steady_clock;

class TerminalProgress : public ProgressDisplay {
 public:
  explicit TerminalProgress(std::ostream& out) : out_(out), started_(Clock::now()) {}

  void update(const SyncProgressSnapshot& snapshot) override { draw(snapshot); }

  void finish(const SyncProgressSnapshot& last) override {
    draw(last);
    out_ << "\n" << std::flush;
  }

 private:
  void draw(const SyncProgressSnapshot& snapshot) {
    if (!first_bytes_) first_bytes_ = snapshot.bytes_done;
    double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    double rate = seconds > 0 ? static_cast<double>(snapshot.bytes_done - *first_bytes_) / seconds : 0;
    // Back to the line's start, redraw, and clear what a longer line left.
    out_ << "\r" << progress_line(snapshot, rate, true) << "\x1b[K" << std::flush;
  }

  std::ostream& out_;
  Clock::time_point started_;
  std::optional<int64_t> first_bytes_;
};

class PlainProgress : public ProgressDisplay {
 public:
  explicit PlainProgress(std::ostream& out) : out_(out) {}

  // A project's line is written once the sync has moved past it, so it shows
  // the figures the project ended with.
  void update(const SyncProgressSnapshot& snapshot) override {
    if (snapshot.project_index > current_.project_index && current_.project_index > 0) {
      write(current_);
      for (int skipped = current_.project_index + 1; skipped < snapshot.project_index; ++skipped)
        write(skipped_project(skipped, snapshot));
    }
    if (snapshot.project_index >= current_.project_index) current_ = snapshot;
  }

  void finish(const SyncProgressSnapshot& last) override {
    auto final_line = current_;
    if (final_line.project_index == 0) final_line.project_index = last.project_index;
    final_line.has_transfers = last.has_transfers;
    final_line.versions_done = last.versions_done;
    final_line.versions_total = last.versions_total;
    final_line.bytes_done = last.bytes_done;
    final_line.bytes_expected = last.bytes_expected;
    if (final_line.project_index > 0 || final_line.has_transfers) write(final_line);
  }

 private:
  static SyncProgressSnapshot skipped_project(int index, const SyncProgressSnapshot& later) {
    SyncProgressSnapshot skipped;
    skipped.project_index = index;
    skipped.total_projects = later.total_projects;
    return skipped;
  }

  void write(const SyncProgressSnapshot& snapshot) { out_ << progress_line(snapshot, 0, false) << "\n" << std::flush; }

  std::ostream& out_;
  SyncProgressSnapshot current_;
};

}  // namespace

std::unique_ptr<ProgressDisplay> make_progress_display(std::ostream& out, bool terminal) {
  if (terminal) return std::make_unique<TerminalProgress>(out);
  return std::make_unique<PlainProgress>(out);
}

}  // namespace vyn_sync::cli
