/*
 * Shapes the JSON records that a sync or a history listing answers with. `history_entry` reads a
 * stored row through tolerant helpers, so a missing or null column becomes an empty text or a zero
 * size instead of an exception. Notices start from `sync_notice`, which fills the display keys
 * with blanks, and `not_configured_notice` adds a reason and a message to that.
 * `sync_result_attempted` later tells the records apart by their title alone.
 */
#include "vyn_sync/backend/sync_results.hpp"

#include <chrono>

#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/time_text.hpp"

namespace vyn_sync {

namespace {

// Values that are not strings come back as their JSON text, so a version stored as the number 7
// reads "7" and true reads "true".
std::string text_of(const nlohmann::ordered_json& row, const char* key) {
  auto value = row.find(key);
  if (value == row.end() || value->is_null()) return "";
  return value->is_string() ? value->get<std::string>() : value->dump();
}

// Accepts the size as a number or as text. "2048" gives 2048; text without a leading number, or
// too large for `std::stoll`, throws there and counts as 0.
std::int64_t size_of(const nlohmann::ordered_json& row) {
  auto value = row.find("file_size");
  if (value == row.end()) return 0;
  if (value->is_number()) return value->get<std::int64_t>();
  if (!value->is_string()) return 0;
  try {
    return std::stoll(value->get<std::string>());
  } catch (const std::exception&) {
    return 0;
  }
}

std::string display_project(const nlohmann::ordered_json& row) {
  std::string name = text_of(row, "project_name");
  if (!name.empty()) return name;
  std::string id = text_of(row, "project_id");
  return id.empty() ? "Unknown Project" : id;
}

// Both pointers refer to string literals, so the struct can be returned and copied freely.
struct NotConfiguredReason {
  const char* reason;
  const char* message;
};

// The first match wins, so one gap is reported at a time: login, then storage path, then
// authentication. The network check must precede the general blank-path check, or a missing
// network path would get the local folder message. The last reason is what remains when the other
// settings are filled in.
NotConfiguredReason not_configured_reason(const SyncSettings& settings, const std::string& storage_path,
                                          const std::string& api_url) {
  if (trim(settings.username).empty() || trim(api_url).empty())
    return {"missing_login_settings",
            "Login settings are incomplete. Open Settings > Login, connect your account, save the settings, then "
            "start sync again."};
  if (trim(storage_path).empty() && settings.storage_type == static_cast<int>(StorageType::NETWORK))
    return {"missing_storage_path",
            "Network storage path is missing. Open Settings > Storage and enter a network location before syncing."};
  if (trim(storage_path).empty())
    return {"missing_storage_path",
            "Local storage folder is missing. Open Settings > Storage and select a folder before syncing."};
  return {"missing_authentication",
          "Authentication is not ready. Open Settings > Login, reconnect your account, save the settings, then start "
          "sync again."};
}

}  // namespace

// Division drops the remainder: 1023 gives "1023 B", 1536 gives "1 KB", 1048575 gives "1023 KB"
// and 1048576 gives "1 MB".
std::string _format_size(std::int64_t size) {
  if (size <= 0) return "";
  if (size < 1024) return std::to_string(size) + " B";
  if (size < 1048576) return std::to_string(size / 1024) + " KB";
  return std::to_string(size / 1048576) + " MB";
}

std::string _format_history_timestamp(const std::string& value) {
  if (trim(value).empty()) return "";
  auto time = parse_utc_iso_timestamp(value);
  if (!time) return value;
  return local_time_text(std::chrono::time_point_cast<std::chrono::system_clock::duration>(*time), "%m/%d/%Y %I:%M %p");
}

nlohmann::ordered_json history_entry(const nlohmann::ordered_json& row) {
  return {{"project_id", text_of(row, "project_id")},
          {"version_id", text_of(row, "version_id")},
          {"project", display_project(row)},
          {"version", text_of(row, "version")},
          {"commit_message", text_of(row, "commit_message")},
          {"timestamp", _format_history_timestamp(text_of(row, "updated_time"))},
          {"size", _format_size(size_of(row))},
          {"ide_type", text_of(row, "ide_type")},
          {"ide_version", text_of(row, "ide_version")},
          {"path", text_of(row, "location")},
          {"group_id", text_of(row, "group_id")},
          // Typed beside the display texts above, for clients that format their own.
          {"size_bytes", size_of(row)},
          {"updated_at", text_of(row, "updated_time")}};
}

// The titles must match the ones `not_configured_notice` and `SyncBackend::sync_now` use, letter
// for letter; a changed title would count as an attempted sync. "No Synced Projects" counts as
// attempted, since the cycle has run by then.
bool sync_result_attempted(const nlohmann::ordered_json& result) {
  std::string title = text_of(result, "project");
  return title != "Sync Not Configured" && title != "No Projects Selected";
}

nlohmann::ordered_json sync_notice(const std::string& project) {
  return {{"project", project},   {"version", ""},
          {"commit_message", ""}, {"timestamp", local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S")},
          {"size", ""},           {"ide_type", ""},
          {"ide_version", ""},    {"path", ""}};
}

// Does not check whether the settings are really incomplete; with complete ones it answers
// "missing_authentication". Call it once the manager is known not to be ready.
nlohmann::ordered_json not_configured_notice(const SyncSettings& settings, const std::string& storage_path,
                                             const std::string& api_url) {
  auto notice = sync_notice("Sync Not Configured");
  auto [reason, message] = not_configured_reason(settings, storage_path, api_url);
  notice["reason"] = reason;
  notice["message"] = message;
  return notice;
}

}  // namespace vyn_sync
