#include "cli/sync_wait.hpp"

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "vyn_sync/platform/interrupts.hpp"
#include "vyn_sync/service/client/errors.hpp"
#include "vyn_sync/service/contract/sync_outcome_values.hpp"
#include "vyn_sync/util/json_fields.hpp"

namespace vyn_sync::cli {

namespace {

using Json = nlohmann::ordered_json;

// Dies of the interrupt once the output is out, so a calling shell sees
// Ctrl-C (not a normal exit) and stops its script as well.
void end_by_interrupt(std::ostream& err) {
  std::cout.flush();
  err.flush();
  platform::end_process_as_interrupted();
}

class ProgressReader {
 public:
  explicit ProgressReader(SyncServiceClient& client) : client_(client) {}

  // Reads status and transfers; `status` keeps the last status answer.
  SyncProgressSnapshot read(Json& status) {
    status = client_.get_status();
    return read_snapshot(status, read_transfers());
  }

 private:
  Json read_transfers() {
    if (!transfers_available_) return nullptr;
    try {
      return client_.get_transfer_status();
    } catch (const ServiceRequestError&) {
      transfers_available_ = false;  // a service without the route: project figures only
      return nullptr;
    }
  }

  SyncServiceClient& client_;
  bool transfers_available_ = true;
};

// Sleeps `interval` in small steps so an interruption is seen at once.
bool sleep_unless_interrupted(const std::atomic<bool>& interrupted,
                              std::chrono::milliseconds interval = PROGRESS_POLL_INTERVAL) {
  constexpr auto STEP = std::chrono::milliseconds(50);
  for (auto slept = std::chrono::milliseconds(0); slept < interval; slept += STEP) {
    if (interrupted) return false;
    std::this_thread::sleep_for(STEP);
  }
  return !interrupted;
}

// How a wait ended: with the figures it last showed, or interrupted.
struct Followed {
  SyncProgressSnapshot last;
  bool interrupted = false;
};

Followed follow_by_polling(SyncServiceClient& client, ProgressDisplay& display, const std::atomic<bool>& interrupted) {
  ProgressReader reader(client);
  Json status;
  Followed followed;
  for (auto snapshot = reader.read(status); snapshot.sync_running; snapshot = reader.read(status)) {
    display.update(snapshot);
    followed.last = snapshot;
    if (!sleep_unless_interrupted(interrupted)) {
      followed.interrupted = true;
      return followed;
    }
  }
  // The service keeps the last figures after the end; they are the final ones.
  auto ended = reader.read(status);
  if (ended.has_transfers && ended.versions_total > 0) followed.last = ended;
  followed.last.sync_running = false;
  return followed;
}

// Builds the display from the service's events: each project's own figures,
// shown for the oldest project not finished yet (the one the sync is busy
// with), each finished project with its outcome, and the bytes of all of
// them for the rate.
class EventProgress {
 public:
  explicit EventProgress(ProgressDisplay& display) : display_(display) {}

  // Takes one event; true once the sync has finished.
  bool take(const Json& event) {
    std::string type = json_field_text(event, "type");
    const Json& data = event.contains("data") ? event["data"] : event;
    if (type == "sync_started") {
      projects_.clear();
      return false;
    }
    if (type == "sync_finished") return true;
    if (type != "progress" && type != "project_finished") return false;
    int index = static_cast<int>(project_snapshot(data).project_index);
    auto& project = projects_[index];
    if (type == "progress") {
      std::string outcome = project.outcome;
      project = project_snapshot(data);
      project.outcome = outcome;
    } else {
      project.outcome = json_field_text(data, "outcome");
    }
    show();
    return false;
  }

  SyncProgressSnapshot last() const {
    SyncProgressSnapshot last = projects_.empty() ? SyncProgressSnapshot{} : projects_.rbegin()->second;
    last.sync_running = false;
    last.sync_bytes_done = sync_bytes();
    return last;
  }

 private:
  void show() {
    // Finished projects up to the oldest unfinished one go out in order, so a
    // display that writes a line per project shows each one's end.
    for (auto& [index, project] : projects_) {
      if (index < shown_) continue;
      project.sync_bytes_done = sync_bytes();
      display_.update(project);
      shown_ = index;
      if (project.outcome.empty()) return;
    }
  }
  std::int64_t sync_bytes() const {
    std::int64_t bytes = 0;
    for (const auto& [index, project] : projects_) bytes += project.bytes_done;
    return bytes;
  }

  ProgressDisplay& display_;
  std::map<int, SyncProgressSnapshot> projects_;  // by 1-based index
  int shown_ = 0;
};

constexpr int EVENT_WAIT_SECONDS = 1;  // short, so Ctrl-C is seen between two answers

// Follows the events, from the last sync start the ring still holds. Null
// when the service has no event stream (an older service): the caller polls.
std::optional<Followed> follow_events(SyncServiceClient& client, ProgressDisplay& display,
                                      const std::atomic<bool>& interrupted) {
  Json batch;
  try {
    batch = client.get_events(0, 0);
  } catch (const ServiceRequestError& error) {
    if (error.status() == 404) return std::nullopt;
    throw;
  }
  EventProgress progress(display);
  Followed followed;
  auto events = json_field_list(batch, "events");
  // Only the events of the newest sync count; one that has finished is over.
  auto started = std::find_if(events.rbegin(), events.rend(),
                              [](const Json& event) { return json_field_text(event, "type") == "sync_started"; });
  bool finished = false;
  if (started == events.rend()) {
    if (client.get_status().value("sync_running", false) != true) return followed;
  } else {
    for (auto event = started.base() - 1; event != events.end() && !finished; ++event) finished = progress.take(*event);
  }
  long long since = batch.value("last_id", 0LL);
  while (!finished) {
    if (interrupted) {
      followed.interrupted = true;
      break;
    }
    auto asked = std::chrono::steady_clock::now();
    batch = client.get_events(since, EVENT_WAIT_SECONDS);
    since = batch.value("last_id", since);
    // Events were missed: the status tells whether the sync is still on.
    if (batch.value("behind", false) == true && client.get_status().value("sync_running", false) != true) break;
    auto more = json_field_list(batch, "events");
    for (const auto& event : more)
      if (progress.take(event)) finished = true;
    // A stopping service answers at once; no busy loop against it.
    if (more.empty() && std::chrono::steady_clock::now() - asked < PROGRESS_POLL_INTERVAL &&
        !sleep_unless_interrupted(interrupted))
      followed.interrupted = true;
  }
  auto interrupted_now = followed.interrupted;
  followed = {progress.last(), interrupted_now};
  return followed;
}

// What the service says the ended sync did; null from a service that does
// not tell (its "last_error" alone then decides).
Json last_sync_result(const Json& status) {
  auto found = status.find("last_sync_result");
  return found != status.end() && found->is_object() ? *found : Json(nullptr);
}

std::string failure_line(const Json& failure) {
  auto project = json_field_text(failure, "project");
  auto version = json_field_text(failure, "version");
  auto error = json_field_text(failure, "error");
  return "  " + (version.empty() ? project : project + " version " + version) + ": " + error;
}

// Each named failure on a line of its own, and how many the list left out.
void report_failures(const Json& result, std::ostream& err) {
  auto failures = json_field_list(result, "failures");
  for (const auto& failure : failures) err << failure_line(failure) << "\n";
  long long failed = 0;
  if (result.is_object() && result.contains("versions_failed") && result["versions_failed"].is_number())
    failed = result["versions_failed"].get<long long>();
  if (failed > static_cast<long long>(failures.size()))
    err << "  " << failed << " versions failed in all; the service log names each one.\n";
}

bool did_nothing(const std::string& outcome) {
  return outcome == sync_outcome::NOT_CONFIGURED || outcome == sync_outcome::NO_PROJECTS_SELECTED;
}

}  // namespace

int wait_for_sync(SyncServiceClient& client, ProgressDisplay& display, std::ostream& err,
                  const std::atomic<bool>& interrupted) {
  auto followed = follow_events(client, display, interrupted);
  if (!followed) followed = follow_by_polling(client, display, interrupted);
  if (followed->interrupted) {
    display.finish(followed->last);  // no summary: the sync has not ended
    err << "Stopped waiting; the sync goes on in the service.\n";
    return WAIT_INTERRUPTED_EXIT_CODE;
  }
  const SyncProgressSnapshot& ended = followed->last;
  Json status = client.get_status();
  auto result = last_sync_result(status);
  auto outcome = json_field_text(result, "outcome");
  auto message = json_field_text(result, "message");
  auto last_error = json_field_text(status, "last_error");
  if (outcome == sync_outcome::FAILED || !last_error.empty()) {
    display.finish(ended);
    err << "Sync failed: " << (last_error.empty() ? message : last_error) << "\n";
    report_failures(result, err);
    return 1;
  }
  if (did_nothing(outcome)) {
    display.finish(ended);
    err << "Sync did not run: " << message << "\n";
    return 1;
  }
  display.finish(ended, message.empty() ? "" : message + ".");
  return 0;
}

int wait_for_sync_until_interrupted(SyncServiceClient& client, ProgressDisplay& display, std::ostream& err) {
  std::atomic<bool> interrupted{false};
  int code = 0;
  {
    // Ctrl-C stops the wait, not the sync; it ends the process once the output is out.
    platform::InterruptCatcher catcher(interrupted);
    code = wait_for_sync(client, display, err, interrupted);
  }
  if (interrupted) end_by_interrupt(err);
  return code;
}

}  // namespace vyn_sync::cli
