/*
 * Turns byte counts, timestamps and tallies into phrases for people. Timestamps are read by
 * time_point_of, and each caller gives its std::nullopt a fallback of its own. when_text joins
 * local_time and time_ago, so unreadable text is shown as it came, without an age in brackets.
 */
#include "cli/human_text.hpp"

#include "cli/sync_progress_view.hpp"
#include "vyn_sync/util/time_text.hpp"

namespace vyn_sync::cli {

bool is_true(const nlohmann::ordered_json& map, const char* key) {
  // The object test comes first because value() throws on any other JSON type.
  return map.is_object() && map.value(key, false) == true;
}

std::string iec_size(int64_t bytes) { return format_byte_count(bytes); }

std::optional<std::chrono::system_clock::time_point> time_point_of(const std::string& iso_time) {
  auto time = parse_utc_iso_timestamp(iso_time);
  if (!time) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(*time);
}

std::string local_time(const std::string& iso_time) {
  if (iso_time.empty()) return "";
  auto time = time_point_of(iso_time);
  return time ? local_time_text(*time, "%Y-%m-%d %H:%M %Z") : iso_time;
}

std::string time_ago(const std::string& iso_time, std::chrono::system_clock::time_point now) {
  auto time = time_point_of(iso_time);
  if (!time) return "";
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *time).count();
  bool ahead = seconds < 0;
  auto span = ahead ? -seconds : seconds;
  if (span < 60) return ahead ? "in under a minute" : "just now";
  std::string amount;
  if (span < 3600) {
    // Division drops the remainder: 3599 s reads "59 min".
    amount = std::to_string(span / 60) + " min";
  } else if (span < 86400 * 2) {
    amount = std::to_string(span / 3600) + " h";
  } else {
    amount = std::to_string(span / 86400) + " days";
  }
  return ahead ? "in " + amount : amount + " ago";
}

std::string when_text(const std::string& iso_time, std::chrono::system_clock::time_point now) {
  if (iso_time.empty()) return "never";
  auto ago = time_ago(iso_time, now);
  return local_time(iso_time) + (ago.empty() ? "" : " (" + ago + ")");
}

std::string counted(int64_t count, const std::string& singular, const std::string& plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : (plural.empty() ? singular + "s" : plural));
}

}  // namespace vyn_sync::cli
