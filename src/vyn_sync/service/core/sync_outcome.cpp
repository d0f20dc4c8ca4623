/*
 * Turns the figures and texts of a finished sync into one JSON record with an outcome, a sentence
 * for the user and the counts. `last_sync_record` lets `outcome_of` choose the outcome and its
 * sentence, then adds the figures and the list of failures unchanged. The failure sentence comes
 * from `download_failure_text`, which callers outside can use too, so both give the same wording.
 * Nothing is kept between calls.
 */
#include "vyn_sync/service/core/sync_outcome.hpp"

namespace vyn_sync {

namespace {

// Adds a plain "s" unless the count is 1, so 0 gives "0 versions"; it suits only nouns with a
// regular plural.
std::string counted(std::int64_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Gives, for example, "Alpha version 3: timeout"; without a version the project stands alone
// before the colon.
std::string failure_text(const VersionFailure& failure) {
  std::string where = failure.version.empty() ? failure.project : failure.project + " version " + failure.version;
  return where + ": " + (failure.error.empty() ? "no reason given" : failure.error);
}

// Starts from an explicit array, so a sync without failures gives [] and not null.
nlohmann::ordered_json failure_list(const TransferProgress& transfers) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& failure : transfers.failures)
    list.push_back({{"project", failure.project}, {"version", failure.version}, {"error", failure.error}});
  return list;
}

struct Outcome {
  const char* outcome;
  std::string message;
};

// The first match wins, so the order ranks the cases: a raised error hides failed downloads, and
// these hide any notice. The hidden figures still reach the record.
Outcome outcome_of(const FinishedSync& sync) {
  const auto& transfers = sync.transfers;
  if (!sync.error.empty()) return {sync_outcome::FAILED, "Sync failed: " + sync.error};
  if (transfers.versions_failed > 0) return {sync_outcome::FAILED, download_failure_text(transfers)};
  // Matched by the notice's exact title. If that title changes where it is made, such a sync falls
  // through to the tests below and is reported as not configured.
  if (sync.notice == "No Projects Selected")
    return {sync_outcome::NO_PROJECTS_SELECTED,
            "No projects selected. Choose the projects to sync or turn on Sync All, then sync again."};
  if (!sync.notice_message.empty()) return {sync_outcome::NOT_CONFIGURED, sync.notice_message};
  if (!sync.cycle_ran) return {sync_outcome::NOT_CONFIGURED, "Sync did not run: the sync settings are incomplete."};
  std::string stored = counted(transfers.versions_skipped, "version") + " already stored";
  // With 3 done and 5 skipped this reads "Downloaded 3 versions, 5 versions already stored"; with
  // none skipped the second half is dropped.
  if (transfers.versions_done > 0) {
    std::string message = "Downloaded " + counted(transfers.versions_done, "version");
    return {sync_outcome::DOWNLOADED, transfers.versions_skipped > 0 ? message + ", " + stored : message};
  }
  if (transfers.versions_skipped > 0) return {sync_outcome::UP_TO_DATE, "Up to date: " + stored};
  return {sync_outcome::UP_TO_DATE,
          sync.total_projects > 0 ? "Up to date: nothing to download" : "Up to date: no projects to sync"};
}

}  // namespace

std::string download_failure_text(const TransferProgress& transfers) {
  if (transfers.versions_failed <= 0) return "";
  // Skipped versions were not attempted: 2 failed, 3 done and 4 skipped give "2 of 5 versions
  // failed to download".
  std::int64_t attempted = transfers.versions_failed + transfers.versions_done;
  std::string text =
      std::to_string(transfers.versions_failed) + " of " + counted(attempted, "version") + " failed to download";
  if (!transfers.failures.empty()) text += "; first: " + failure_text(transfers.failures.front());
  return text;
}

nlohmann::ordered_json last_sync_record(const FinishedSync& sync) {
  auto [outcome, message] = outcome_of(sync);
  return {{"outcome", outcome},
          {"message", message},
          {"finished_at", sync.finished_at},
          {"total_projects", sync.total_projects},
          {"versions_downloaded", sync.transfers.versions_done},
          {"versions_failed", sync.transfers.versions_failed},
          {"versions_skipped", sync.transfers.versions_skipped},
          {"failures", failure_list(sync.transfers)}};
}

// Carries the same keys in the same order as `last_sync_record`, so readers need no special case
// before the first sync; a key added there belongs here too.
nlohmann::ordered_json no_sync_record() {
  return {{"outcome", sync_outcome::NONE},
          {"message", ""},
          {"finished_at", ""},
          {"total_projects", 0},
          {"versions_downloaded", 0},
          {"versions_failed", 0},
          {"versions_skipped", 0},
          {"failures", nlohmann::ordered_json::array()}};
}

}  // namespace vyn_sync
