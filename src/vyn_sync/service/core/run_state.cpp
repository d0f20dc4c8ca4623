/*
 * Holds the running state of syncs behind one mutex and builds JSON records from it. A start
 * clears the figures, progress and transfer reports refill them while the sync runs, and the
 * finish folds them into current_, from which the last result record is made. A failure is marked
 * before the finish, so that its error reaches that record. Two views of progress are kept:
 * progress_ follows the state, while transfer_projects_ outlives the end of the sync for late
 * readers.
 */
#include "vyn_sync/service/core/run_state.hpp"

#include <chrono>

#include "vyn_sync/util/time_text.hpp"

namespace vyn_sync {

namespace {

// A missing or null key reads as "", and a value that is not a string as its JSON text, so the
// number 5 becomes "5".
std::string text_of(const nlohmann::ordered_json& map, const char* key) {
  auto value = map.find(key);
  if (value == map.end() || value->is_null()) return "";
  return value->is_string() ? value->get<std::string>() : value->dump();
}

// Fractions are cut off, so 2.7 reads as 2; a number held in a string counts as no number and
// gives 0.
long long integer_of(const nlohmann::ordered_json& map, const char* key) {
  auto value = map.find(key);
  if (value == map.end() || !value->is_number()) return 0;
  return value->get<long long>();
}

}  // namespace

std::string service_utc_now() {
  std::string text = utc_iso_text(std::chrono::system_clock::now());
  // A time ending in "10:00:00.000000+00:00" becomes "10:00:00+00:00"; with ".000001" the text
  // stays as it is.
  constexpr std::string_view zero_fraction = ".000000+00:00";
  if (text.ends_with(zero_fraction)) text.replace(text.size() - zero_fraction.size(), zero_fraction.size(), "+00:00");
  return text;
}

nlohmann::ordered_json service_progress(const std::string& state, const std::string& message) {
  return {{"state", state}, {"message", message}, {"project_index", 0}, {"total_projects", 0}, {"project", ""}};
}

namespace {

// The const operator[] needs the keys to exist. Both sources, service_progress and the record made
// in set_sync_progress, write all three.
nlohmann::ordered_json project_figures(const nlohmann::ordered_json& progress) {
  return {{"project_index", progress["project_index"]},
          {"total_projects", progress["total_projects"]},
          {"project", progress["project"]}};
}

}  // namespace

// Members are initialised in declaration order, so progress_ must stay declared before
// transfer_projects_, which is built from it.
RunState::RunState()
    : progress_(service_progress("idle", "Idle")),
      transfer_projects_(project_figures(progress_)),
      last_sync_result_(no_sync_record()) {}

void RunState::mark_sync_started() {
  std::string now = service_utc_now();
  std::lock_guard lock(mutex_);
  ++running_syncs_;
  last_sync_started_at_ = std::move(now);
  last_error_.clear();
  progress_ = service_progress("starting", "Starting sync");
  transfers_ = {};
  bytes_received_ = 0;
  transfer_projects_ = project_figures(progress_);
  current_ = {};
}

void RunState::mark_sync_finished() {
  std::string now = service_utc_now();
  std::lock_guard lock(mutex_);
  // A finish without a matching start leaves the count at 0 instead of -1, which would throw off
  // the next start.
  running_syncs_ = std::max(0, running_syncs_ - 1);
  // Copied here and moved into current_ below; swapping the two would store an empty finish time.
  last_sync_finished_at_ = now;
  current_.transfers = transfers_;
  // Read from transfer_projects_ because mark_sync_failed replaces progress_ with a record whose
  // total is 0. A sync of 5 projects that failed still reports 5 here.
  current_.total_projects = transfer_projects_["total_projects"].get<long long>();
  current_.finished_at = std::move(now);
  last_sync_result_ = last_sync_record(current_);
  // An error set by mark_sync_failed wins; the download failures fill in only when there is none.
  if (last_error_.empty()) last_error_ = download_failure_text(transfers_);
  // This also replaces a "failed" progress, so after the last sync ends the failure shows in
  // last_error_ and the result record.
  if (running_syncs_ == 0) progress_ = service_progress("idle", "Idle");
}

void RunState::mark_sync_failed(const std::string& error) {
  std::lock_guard lock(mutex_);
  last_error_ = error;
  progress_ = service_progress("failed", "Sync failed");
  // With no sync running, the failure belongs to no sync, so it sets the error text and progress
  // but stays out of current_.
  if (running_syncs_ > 0) current_.error = error;
}

void RunState::record_sync_result(const nlohmann::ordered_json& result) {
  std::string notice = text_of(result, "project");
  // The notice arrives in the "project" key. Other answers return before the lock is taken and
  // change nothing.
  if (notice != "Sync Not Configured" && notice != "No Projects Selected") return;
  std::string message = text_of(result, "message");
  std::lock_guard lock(mutex_);
  current_.notice = std::move(notice);
  current_.notice_message = std::move(message);
}

void RunState::set_sync_progress(const nlohmann::ordered_json& progress) {
  // Built before locking, so the conversions do not hold up status readers.
  nlohmann::ordered_json record = {{"state", text_of(progress, "state")},
                                   {"message", text_of(progress, "message")},
                                   {"project_index", integer_of(progress, "project_index")},
                                   {"total_projects", integer_of(progress, "total_projects")},
                                   {"project", text_of(progress, "project")}};
  std::lock_guard lock(mutex_);
  progress_ = std::move(record);
  transfer_projects_ = project_figures(progress_);
}

void RunState::set_transfer_progress(const TransferProgress& transfers) {
  std::lock_guard lock(mutex_);
  transfers_ = transfers;
  // Replaces the live count even when the new one is lower; the newest report counts, not the
  // highest.
  bytes_received_ = transfers.bytes_received;
  // Set by this report alone, so a sync that ends without one is recorded with the flag as the
  // start left it.
  current_.cycle_ran = true;
}

void RunState::set_project_transfer(const ProjectTransfer& project) {
  std::lock_guard lock(mutex_);
  // A report that arrives after the last sync ended is dropped, which keeps the finished sync's
  // byte count steady.
  if (running_syncs_ > 0) bytes_received_ = project.cycle_bytes_received;
}

void RunState::count_lock_event() {
  std::lock_guard lock(mutex_);
  ++lock_event_revision_;
}

bool RunState::is_sync_running() const {
  std::lock_guard lock(mutex_);
  return running_syncs_ > 0;
}

int RunState::lock_event_revision() const {
  std::lock_guard lock(mutex_);
  return lock_event_revision_;
}

nlohmann::ordered_json RunState::status(const ServiceActivity& activity) const {
  std::lock_guard lock(mutex_);
  // Everything is read under one lock, so the running flag, progress and last result belong to the
  // same moment.
  return {{"service_running", activity.service_running},
          {"sync_running", running_syncs_ > 0},
          {"scheduler_running", activity.scheduler_running},
          {"last_sync_started_at", last_sync_started_at_},
          {"last_sync_finished_at", last_sync_finished_at_},
          {"last_error", last_error_},
          {"sync_progress", progress_},
          {"sync_status", progress_["message"]},
          {"lock_event_revision", lock_event_revision_},
          {"lock_events_connected", activity.lock_events_connected},
          {"last_sync_result", last_sync_result_}};
}

nlohmann::ordered_json RunState::last_sync_result() const {
  std::lock_guard lock(mutex_);
  return last_sync_result_;
}

// With 100 bytes in recorded versions and 150 received, "bytes_done" is 150; once the recorded sum
// reaches 200 it takes over.
nlohmann::ordered_json RunState::transfer_status() const {
  std::lock_guard lock(mutex_);
  return {{"sync_running", running_syncs_ > 0},
          {"project_index", transfer_projects_["project_index"]},
          {"total_projects", transfer_projects_["total_projects"]},
          {"project", transfer_projects_["project"]},
          {"versions_done", transfers_.versions_done},
          {"versions_total", transfers_.versions_total},
          // Recorded versions' sizes, or more while files download.
          {"bytes_done", std::max(transfers_.bytes_done, bytes_received_)},
          {"bytes_expected", transfers_.bytes_expected},
          {"versions_failed", transfers_.versions_failed},
          {"versions_skipped", transfers_.versions_skipped}};
}

}  // namespace vyn_sync
