// The "outcome" values of the last sync's record ("last_sync_result" in
// "/status", "last_sync" in "/history"), which front ends and sync-cli
// branch on.
// Thread-safety: constants.
#pragma once

namespace vyn_sync::sync_outcome {

inline constexpr const char* NONE = "";  // no sync finished yet
inline constexpr const char* DOWNLOADED = "downloaded";
inline constexpr const char* UP_TO_DATE = "up_to_date";
inline constexpr const char* FAILED = "failed";  // the sync raised, or a download failed
inline constexpr const char* NOT_CONFIGURED = "not_configured";
inline constexpr const char* NO_PROJECTS_SELECTED = "no_projects_selected";

}  // namespace vyn_sync::sync_outcome
