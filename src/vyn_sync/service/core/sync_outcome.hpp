// What a finished sync did, as front ends and sync-cli are told: the record
// the status and the history carry as "last_sync_result", and the
// "last_error" text of a sync whose downloads failed. A sync that listed
// everything but could not download a version did not do its job, so it is
// reported as failed even though the cycle itself ran to its end.
//
// Thread-safety: pure functions of their arguments.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "vyn_sync/engine/cycle/transfer_progress.hpp"
#include "vyn_sync/service/contract/sync_outcome_values.hpp"

namespace vyn_sync {

// What the run state knows of a sync when it ends.
struct FinishedSync {
  std::string error{};           // the text of the error the sync raised; "" when it did not
  std::string notice{};          // the title of the notice it answered with ("" for none)
  std::string notice_message{};  // that notice's "message", if any
  bool cycle_ran = false;        // the project manager's cycle reported figures
  TransferProgress transfers{};  // the cycle's last figures
  long long total_projects = 0;
  std::string finished_at{};
};

// "outcome", "message", "finished_at", "total_projects",
// "versions_downloaded", "versions_failed", "versions_skipped" and
// "failures" (the named ones: "project", "version", "error").
nlohmann::ordered_json last_sync_record(const FinishedSync& sync);

// The record before any sync finished: outcome "", every figure 0.
nlohmann::ordered_json no_sync_record();

// One line on failed downloads: how many of how many, the first with its
// reason, and how many more; "" when none failed.
std::string download_failure_text(const TransferProgress& transfers);

}  // namespace vyn_sync
