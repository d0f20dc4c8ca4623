// The records a sync answers with: a HistoryEntry (one stored version as
// front ends show it) or a SyncNotice (a situation instead of a version),
// and the size and time texts of history entries.
// Thread-safe: pure functions of their arguments, the clock and the zone.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "vyn_sync/config/settings.hpp"

namespace vyn_sync {

// Floor-divided size text: "" for 0 or less, then "N B", "N KB", "N MB"
// (no larger unit).
std::string _format_size(std::int64_t size);
// A stored ISO 8601 time in the local zone as "%m/%d/%Y %I:%M %p"; "" for
// blank text; text that is not such a time comes back unchanged.
std::string _format_history_timestamp(const std::string& value);

// The HistoryEntry of one history row of the project manager.
nlohmann::ordered_json history_entry(const nlohmann::ordered_json& row);

// Whether a sync result shows a sync that was really attempted: false for
// the "Sync Not Configured" and "No Projects Selected" notices.
bool sync_result_attempted(const nlohmann::ordered_json& result);

// A SyncNotice titled `project`, stamped with the local time now.
nlohmann::ordered_json sync_notice(const std::string& project);
// The "Sync Not Configured" notice with its reason and message, decided from
// the applied settings and the storage path and API URL resolved from them.
nlohmann::ordered_json not_configured_notice(const SyncSettings& settings, const std::string& storage_path,
                                             const std::string& api_url);

}  // namespace vyn_sync
