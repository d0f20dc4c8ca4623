// The maps of the events the service publishes on its event stream, built
// from what the service hears: the cycle's per-project figures, the last
// sync's record, lock events and the answers of project operations. The
// keys are the ones front ends rely on; sizes and counts are integers.
//
// Thread-safety: pure functions of their arguments.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "vyn_sync/engine/cycle/transfer_progress.hpp"

namespace vyn_sync::service_events {

inline constexpr const char* SYNC_STARTED = "sync_started";
inline constexpr const char* PROGRESS = "progress";
inline constexpr const char* PROJECT_FINISHED = "project_finished";
inline constexpr const char* SYNC_FINISHED = "sync_finished";
inline constexpr const char* LOCK_CHANGED = "lock_changed";
inline constexpr const char* CHECKOUT_DONE = "checkout_done";
inline constexpr const char* CHECKIN_DONE = "checkin_done";
inline constexpr const char* DISCARD_DONE = "discard_done";
inline constexpr const char* SETTINGS_CHANGED = "settings_changed";
inline constexpr const char* SIGNED_IN = "signed_in";
inline constexpr const char* SIGNED_OUT = "signed_out";

// "project_id", "project_name", "project_index", "total_projects",
// "versions_done", "versions_total", "versions_failed", "bytes_done", "bytes_total".
nlohmann::ordered_json progress(const ProjectTransfer& project);
// "project_id", "project_name", "project_index", "total_projects", "outcome"
// ("failed" when a version failed, else "downloaded" or "up_to_date"),
// "downloaded", "failed".
nlohmann::ordered_json project_finished(const ProjectTransfer& project);
// "outcome", "downloaded", "failed", "skipped", "message" from a last_sync_result record.
nlohmann::ordered_json sync_finished(const nlohmann::ordered_json& last_sync_result);
// "project_id", "locked", "holder" from a lock event of the listener.
nlohmann::ordered_json lock_changed(const nlohmann::json& lock_event);
// "project_id", "project_name" from a checkout, discard or check-in answer,
// with "version" (the new version's id, "" when nothing changed) for a check-in.
nlohmann::ordered_json project_operation(const std::string& project_id, const nlohmann::ordered_json& answer,
                                         bool with_version = false);

}  // namespace vyn_sync::service_events
