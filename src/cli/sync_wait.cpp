#include "cli/sync_wait.hpp"

#include <iostream>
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

// Sleeps one poll interval in small steps so an interruption is seen at once.
bool sleep_unless_interrupted(const std::atomic<bool>& interrupted) {
  constexpr auto STEP = std::chrono::milliseconds(50);
  for (auto slept = std::chrono::milliseconds(0); slept < PROGRESS_POLL_INTERVAL; slept += STEP) {
    if (interrupted) return false;
    std::this_thread::sleep_for(STEP);
  }
  return !interrupted;
}

// The figures the sync ended with: the service's final transfer figures when
// it still reports them, else the last ones seen while it ran.
SyncProgressSnapshot final_snapshot(SyncProgressSnapshot ended, const SyncProgressSnapshot& last_running) {
  if (ended.has_transfers && ended.versions_total > 0) return ended;
  auto last = last_running;
  last.sync_running = false;
  return last;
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
  ProgressReader reader(client);
  Json status;
  SyncProgressSnapshot last_running;
  for (auto snapshot = reader.read(status); snapshot.sync_running; snapshot = reader.read(status)) {
    display.update(snapshot);
    last_running = snapshot;
    if (!sleep_unless_interrupted(interrupted)) {
      display.finish(last_running);  // no summary: the sync has not ended
      err << "Stopped waiting; the sync goes on in the service.\n";
      return WAIT_INTERRUPTED_EXIT_CODE;
    }
  }
  auto ended = final_snapshot(reader.read(status), last_running);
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
