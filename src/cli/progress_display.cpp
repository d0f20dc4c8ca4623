#include "cli/progress_display.hpp"

#include <algorithm>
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
  // the figures the project ended with; projects passed between two readings
  // get a line of their own too.
  void update(const SyncProgressSnapshot& snapshot) override {
    if (snapshot.project_index < current_.project_index) return;
    write_through(snapshot.project_index - 1, snapshot.total_projects);
    current_ = snapshot;
  }

  // The projects not written yet, the last one with the sync's final figures.
  void finish(const SyncProgressSnapshot& last) override {
    int total = std::max(current_.total_projects, last.total_projects);
    if (total == 0 && !last.has_transfers) return;
    write_through(total - 1, total);
    auto final_line = project_line(std::max(total, 1), total);
    final_line.has_transfers = last.has_transfers;
    final_line.versions_done = last.versions_done;
    final_line.versions_total = last.versions_total;
    final_line.bytes_done = last.bytes_done;
    final_line.bytes_expected = last.bytes_expected;
    write(final_line);
  }

 private:
  // The reading of project `index`: the last one seen of it, or its number alone.
  SyncProgressSnapshot project_line(int index, int total) const {
    if (index == current_.project_index) return current_;
    SyncProgressSnapshot unseen;
    unseen.project_index = index;
    unseen.total_projects = total;
    return unseen;
  }

  void write_through(int index, int total) {
    for (; written_ < index; ++written_) write(project_line(written_ + 1, total));
  }

  void write(const SyncProgressSnapshot& snapshot) { out_ << progress_line(snapshot, 0, false) << "\n" << std::flush; }

  std::ostream& out_;
  SyncProgressSnapshot current_;
  int written_ = 0;
};

}  // namespace

std::unique_ptr<ProgressDisplay> make_progress_display(std::ostream& out, bool terminal) {
  if (terminal) return std::make_unique<TerminalProgress>(out);
  return std::make_unique<PlainProgress>(out);
}

}  // namespace vyn_sync::cli
