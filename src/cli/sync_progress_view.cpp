/*
 * Turns the service's JSON answers and events into one plain snapshot, and a snapshot into one
 * line of text. Both readers fill the same struct through number_field and has_key, which read
 * absent or mistyped fields as zero or false, so the text side needs no JSON checks of its own.
 * Whether "versions_total" was present decides if the line goes on after the project part. Nothing
 * is kept between calls.
 */
#include "cli/sync_progress_view.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync::cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr size_t BAR_WIDTH = 20;
constexpr size_t PROJECT_NAME_WIDTH = 30;

// A missing key, a text value and a null map all read as 0, so a caller that must tell "not
// reported" from a reported zero asks has_key. A fraction loses its decimals: 2.7 reads as 2.
int64_t number_field(const Json& map, const char* key) {
  if (!map.is_object()) return 0;
  auto it = map.find(key);
  return it != map.end() && it->is_number() ? it->get<int64_t>() : 0;
}

bool has_key(const Json& map, const char* key) { return map.is_object() && map.contains(key); }

std::string bar(double fraction) {
  // Clamped first, because a fraction above 1 would make BAR_WIDTH - filled wrap around to a huge
  // length. The cut to a whole number rounds down: 0.5 gives 10 marks, 0.99 gives 19.
  auto filled = static_cast<size_t>(std::clamp(fraction, 0.0, 1.0) * BAR_WIDTH);
  return "[" + std::string(filled, '#') + std::string(BAR_WIDTH - filled, '.') + "]";
}

std::string project_part(const SyncProgressSnapshot& snapshot) {
  if (snapshot.project_index <= 0) return "Starting";
  auto text = "Project " + std::to_string(snapshot.project_index) + "/" + std::to_string(snapshot.total_projects);
  if (snapshot.project.empty()) return text;
  // The dots count towards the limit: a name of 31 characters becomes its first 27 and "...", 30
  // in all, while one of exactly 30 stays whole.
  auto name = utf8_length(snapshot.project) > PROJECT_NAME_WIDTH
                  ? utf8_prefix(snapshot.project, PROJECT_NAME_WIDTH - 3) + "..."
                  : snapshot.project;
  return text + " " + name;
}

}  // namespace

SyncProgressSnapshot read_snapshot(const Json& status, const Json& transfers) {
  SyncProgressSnapshot snapshot;
  // The key is tested first because [] on a const map must not be asked for a missing key. Only a
  // JSON true counts, not the number 1.
  snapshot.sync_running = has_key(status, "sync_running") && status["sync_running"] == true;
  // The transfers answer carries the project figures too; older services only
  // have them in the status's progress record.
  const Json& project_source = has_key(transfers, "project_index")
                                   ? transfers
                                   : (has_key(status, "sync_progress") ? status["sync_progress"] : status);
  // A null "sync_progress" is a valid source here: the index then reads as 0, which project_part
  // shows as "Starting".
  snapshot.project_index = static_cast<int>(number_field(project_source, "project_index"));
  snapshot.total_projects = static_cast<int>(number_field(project_source, "total_projects"));
  snapshot.project = json_field_text(project_source, "project");
  snapshot.has_transfers = has_key(transfers, "versions_total");
  snapshot.versions_done = number_field(transfers, "versions_done");
  snapshot.versions_total = number_field(transfers, "versions_total");
  snapshot.bytes_done = number_field(transfers, "bytes_done");
  snapshot.bytes_expected = number_field(transfers, "bytes_expected");
  // Here the byte figure also serves as the whole sync's; project_snapshot leaves this field at 0,
  // and EventProgress fills it with the sum over its projects.
  snapshot.sync_bytes_done = snapshot.bytes_done;
  return snapshot;
}

// EventProgress also calls this on "project_finished" events just for the index, so figures an
// event lacks must read as 0 and not throw. The outcome stays empty; the caller carries it over.
SyncProgressSnapshot project_snapshot(const Json& event_data) {
  SyncProgressSnapshot snapshot;
  snapshot.sync_running = true;
  snapshot.project_index = static_cast<int>(number_field(event_data, "project_index"));
  snapshot.total_projects = static_cast<int>(number_field(event_data, "total_projects"));
  snapshot.project = json_field_text(event_data, "project_name");
  snapshot.has_transfers = has_key(event_data, "versions_total");
  snapshot.versions_done = number_field(event_data, "versions_done");
  snapshot.versions_total = number_field(event_data, "versions_total");
  snapshot.bytes_done = number_field(event_data, "bytes_done");
  // Events name this figure and the project differently from the transfers answer, which has
  // "bytes_expected" and "project".
  snapshot.bytes_expected = number_field(event_data, "bytes_total");
  return snapshot;
}

std::string format_byte_count(int64_t bytes) {
  static const std::array<const char*, 5> UNITS = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Stops at the last unit, so larger counts only grow in number: 2^61 bytes print as "2048.0
  // PiB". 1536 bytes never enter the loop and print as "1.5 KiB".
  while (value >= 1024 && unit + 1 < UNITS.size()) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
  return text;
}

std::string progress_line(const SyncProgressSnapshot& snapshot, double bytes_per_second, bool live) {
  auto line = project_part(snapshot);
  if (!snapshot.has_transfers) return line;
  line += " | versions " + std::to_string(snapshot.versions_done) + "/" + std::to_string(snapshot.versions_total);
  line += " | " + format_byte_count(snapshot.bytes_done) + " of " + format_byte_count(snapshot.bytes_expected);
  if (!live) return snapshot.outcome.empty() ? line : line + " | " + snapshot.outcome;
  line += " | " + format_byte_count(static_cast<int64_t>(bytes_per_second)) + "/s ";
  // Bytes decide the bar when a total is known; otherwise versions do, so 3 of 6 gives 0.5 and ten
  // marks. With neither total the fraction is 0, which avoids a division by zero.
  double fraction = snapshot.bytes_expected > 0
                        ? static_cast<double>(snapshot.bytes_done) / static_cast<double>(snapshot.bytes_expected)
                        : (snapshot.versions_total > 0 ? static_cast<double>(snapshot.versions_done) /
                                                             static_cast<double>(snapshot.versions_total)
                                                       : 0.0);
  line += bar(fraction);
  return snapshot.outcome.empty() ? line : line + " | " + snapshot.outcome;
}

}  // namespace vyn_sync::cli
