/*
 * Turns one event into a line: event_line puts the local time in front, and sentence picks the
 * wording by the event's type. The small helpers read single fields from the event's data and
 * supply a fallback, so an event with missing fields still gives a readable line.
 */
#include "cli/events_text.hpp"

#include "cli/human_text.hpp"
#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/time_text.hpp"

namespace vyn_sync::cli {

namespace {

using Json = nlohmann::ordered_json;

std::string field(const Json& data, const char* key) { return json_field_text(data, key); }

// Gives 0 for a missing field, for data that is not an object and for a number stored as text.
std::int64_t number(const Json& data, const char* key) {
  return data.is_object() && data.contains(key) && data[key].is_number_integer() ? data[key].get<std::int64_t>() : 0;
}

// Falls back to the id when the event carries no project name.
std::string project(const Json& data) {
  auto name = field(data, "project_name");
  return name.empty() ? field(data, "project_id") : name;
}

std::string counts(const Json& data) {
  return std::to_string(number(data, "downloaded")) + " downloaded, " + std::to_string(number(data, "failed")) +
         " failed";
}

// Each known type returns its own sentence, so what reaches the end is a type not listed here.
std::string sentence(const std::string& type, const Json& data) {
  if (type == "sync_started") return "Sync started (" + field(data, "trigger") + ")";
  if (type == "progress")
    return "Syncing " + project(data) + ": versions " + std::to_string(number(data, "versions_done")) + "/" +
           std::to_string(number(data, "versions_total")) + ", " + iec_size(number(data, "bytes_done")) + " of " +
           iec_size(number(data, "bytes_total"));
  if (type == "project_finished") return project(data) + ": " + field(data, "outcome") + ", " + counts(data);
  if (type == "sync_finished")
    return "Sync finished: " + field(data, "outcome") + ", " + counts(data) + ", " +
           std::to_string(number(data, "skipped")) + " skipped";
  if (type == "lock_changed") {
    bool locked = data.is_object() && data.value("locked", false) == true;
    auto holder = field(data, "holder");
    // The holder is named only when locked and known: "P1 locked by ann", "P1 locked" or "P1
    // unlocked".
    return field(data, "project_id") + (locked ? " locked" + (holder.empty() ? "" : " by " + holder) : " unlocked");
  }
  if (type == "checkout_done") return "Checked out " + project(data);
  if (type == "checkin_done") {
    auto version = field(data, "version");
    return "Checked in " + project(data) + (version.empty() ? "" : " as version " + version);
  }
  if (type == "discard_done") return "Discarded the checkout of " + project(data);
  if (type == "settings_changed") return "Settings changed";
  if (type == "signed_in") return "Signed in as " + field(data, "user");
  if (type == "signed_out") return "Signed out";
  // An unknown type is shown with its raw data, so events of a newer service are not lost.
  return type + " " + (data.is_null() ? "" : data.dump());
}

}  // namespace

std::string event_line(const Json& event) {
  auto time = time_point_of(json_field_text(event, "time"));
  // A time that cannot be parsed is printed as it came.
  std::string when = time ? local_time_text(*time, "%H:%M:%S") : json_field_text(event, "time");
  return when + "  " + sentence(json_field_text(event, "type"), event.contains("data") ? event["data"] : Json());
}

}  // namespace vyn_sync::cli
