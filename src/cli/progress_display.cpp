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

  void finish(const SyncProgressSnapshot& last, const std::string& summary) override {
    if (last.total_projects > 0 || summary.empty()) {
      draw(last);
      out_ << "\n";
    } else {
      out_ << "\r\x1b[K";  // "Starting" told nothing about a sync that had nothing to do
    }
    if (!summary.empty()) out_ << summary << "\n";
    out_ << std::flush;
  }

 private:
  void draw(const SyncProgressSnapshot& snapshot) {
    if (!first_bytes_) first_bytes_ = snapshot.sync_bytes_done;
    double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    double rate = seconds > 0 ? static_cast<double>(snapshot.sync_bytes_done - *first_bytes_) / seconds : 0;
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

  // The projects not written yet, the last one with the sync's final
  // figures; none at all when there was no project ("Project 1/0" would be
  // a project that never was).
  void finish(const SyncProgressSnapshot& last, const std::string& summary) override {
    int total = std::max(current_.total_projects, last.total_projects);
    if (total > 0) write_projects_through_end(last, total);
    if (!summary.empty()) out_ << summary << "\n" << std::flush;
  }

 private:
  void write_projects_through_end(const SyncProgressSnapshot& last, int total) {
    write_through(total - 1, total);
    auto final_line = project_line(total, total);
    final_line.has_transfers = last.has_transfers;
    final_line.versions_done = last.versions_done;
    final_line.versions_total = last.versions_total;
    final_line.bytes_done = last.bytes_done;
    final_line.bytes_expected = last.bytes_expected;
    write(final_line);
  }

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

// One JSON object per reading, for scripts that follow a sync.
class JsonLinesProgress : public ProgressDisplay {
 public:
  explicit JsonLinesProgress(std::ostream& out) : out_(out) {}

  void update(const SyncProgressSnapshot& snapshot) override {
    if (snapshot.project_index == 0) return;  // nothing to say before the first project
    out_ << progress_json(snapshot).dump() << "\n" << std::flush;
  }
  void finish(const SyncProgressSnapshot& last, const std::string&) override { update(last); }

 private:
  static nlohmann::ordered_json progress_json(const SyncProgressSnapshot& snapshot) {
    return {{"type", "progress"},
            {"project", snapshot.project},
            {"project_index", snapshot.project_index},
            {"total_projects", snapshot.total_projects},
            {"versions_done", snapshot.versions_done},
            {"versions_total", snapshot.versions_total},
            {"bytes_done", snapshot.bytes_done},
            {"bytes_expected", snapshot.bytes_expected},
            {"sync_bytes_done", snapshot.sync_bytes_done},
            {"outcome", snapshot.outcome}};
  }

  std::ostream& out_;
};

}  // namespace

std::unique_ptr<ProgressDisplay> make_json_lines_display(std::ostream& out) {
  return std::make_unique<JsonLinesProgress>(out);
}

std::unique_ptr<ProgressDisplay> make_progress_display(std::ostream& out, bool terminal) {
  if (terminal) return std::make_unique<TerminalProgress>(out);
  return std::make_unique<PlainProgress>(out);
}

}  // namespace vyn_sync::cli
