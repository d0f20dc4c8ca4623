// One reading of a running sync's progress, from the service's events or
// from "/status" and "/status/transfers", and the texts that show it.
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace vyn_sync::cli {

struct SyncProgressSnapshot {
  bool sync_running = false;
  int project_index = 0;  // 1-based; 0 when no project is being synced
  int total_projects = 0;
  std::string project;
  bool has_transfers = false;  // the service reported versions and bytes
  int64_t versions_done = 0;
  int64_t versions_total = 0;
  int64_t bytes_done = 0;
  int64_t bytes_expected = 0;
  // The bytes the whole sync moved so far, for the rate: the figures above
  // may be one project's.
  int64_t sync_bytes_done = 0;
  std::string outcome;  // the project's, once it is finished ("" before)
};

// The reading a "progress" or "project_finished" event's map gives.
SyncProgressSnapshot project_snapshot(const nlohmann::ordered_json& event_data);

// `transfers` may be null (a service without the transfers route): the
// project figures then come from the status's "sync_progress".
SyncProgressSnapshot read_snapshot(const nlohmann::ordered_json& status, const nlohmann::ordered_json& transfers);

// "1.5 MiB": binary units with one decimal, plain bytes below 1 KiB.
std::string format_byte_count(int64_t bytes);

// "Project 2/5 Line A | versions 3/7 | 1.0 MiB of 4.0 MiB | 512.0 KiB/s [#####.......]",
// then " | downloaded" once the project has its outcome; the rate and the bar
// only when asked for (a live terminal line).
std::string progress_line(const SyncProgressSnapshot& snapshot, double bytes_per_second, bool live);

}  // namespace vyn_sync::cli
