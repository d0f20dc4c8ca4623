// How sync-cli's answers in words show sizes, times and counts: IEC units,
// local time with its zone, and how long ago.
// Thread-safety: pure functions of their arguments, the clock and the zone.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vyn_sync::cli {

// "75.0 KiB", "1.5 MiB"; plain bytes below 1 KiB.
std::string iec_size(int64_t bytes);

// Whether `map` is an object whose `key` is the JSON value true.
bool is_true(const nlohmann::ordered_json& map, const char* key);

// A time text of the service or the cloud (ISO 8601) in local time with the
// zone, "2026-12-19 23:10 CET"; "" for "", the text itself when unreadable.
std::string local_time(const std::string& iso_time);

// "just now", "3 min ago", "2 h ago", "5 days ago"; "in 4 min" for a time
// ahead of `now`; "" when unreadable.
std::string time_ago(const std::string& iso_time, std::chrono::system_clock::time_point now);

// "23:10 CET (3 min ago)": the local time with how long ago, or "never".
std::string when_text(const std::string& iso_time, std::chrono::system_clock::time_point now);

// The time as a clock time point; std::nullopt when unreadable.
std::optional<std::chrono::system_clock::time_point> time_point_of(const std::string& iso_time);

// "1 version", "3 versions".
std::string counted(int64_t count, const std::string& singular, const std::string& plural = "");

}  // namespace vyn_sync::cli
