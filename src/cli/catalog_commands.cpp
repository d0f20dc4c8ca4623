// The commands that read what the service holds and does: sync, history,
// projects, checkouts, version.
#include "cli/commands.hpp"
#include "cli/human_text.hpp"
#include "cli/progress_display.hpp"
#include "cli/sync_wait.hpp"
#include "cli/text_table.hpp"
#include "vyn_sync/service/client/errors.hpp"
#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/release_version.hpp"

namespace vyn_sync::cli {

namespace {

// Thrown when the service answers but declines. It matches none of the specific handlers in
// failure_of, so it ends in the one for std::exception and gives exit status 1.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reduces the service's records to the fields the command prints, in the order received. An empty
// `project` keeps every record; otherwise the id must match exactly, as text.
Json history_entries(const Json& history, const std::string& project) {
  auto entries = Json::array();
  for (const auto& entry : history) {
    auto id = json_field_text(entry, "project_id");
    if (!project.empty() && id != project) continue;
    entries.push_back({{"project_id", id},
                       {"project", json_field_text(entry, "project")},
                       {"version", number_if_numeric(json_field_text(entry, "version"))},
                       {"version_id", json_field_text(entry, "version_id")},
                       {"time", json_field_text(entry, "updated_at")},
                       {"size_bytes", integer_field(entry, "size_bytes")},
                       {"ide", json_field_text(entry, "ide_type")},
                       {"message", json_field_text(entry, "commit_message")},
                       {"path", json_field_text(entry, "path")}});
  }
  return entries;
}

// Expects rows built by history_entries: "time" and "size_bytes" are read without a test, and
// operator[] on a const object requires the key to exist.
std::string history_text(const Json& entries) {
  auto rows = Json::array();
  for (const auto& entry : entries) {
    // A copy, so the display columns "when" and "size" stay out of the entries that are printed as
    // JSON.
    auto row = entry;
    row["when"] = local_time(json_value_text(entry["time"]));
    row["size"] = iec_size(entry["size_bytes"].get<std::int64_t>());
    rows.push_back(std::move(row));
  }
  return format_table(rows,
                      {{"Time", "when"},
                       {"Project", "project"},
                       {"Version", "version"},
                       {"Size", "size"},
                       {"IDE", "ide"},
                       {"Message", "message"}},
                      "No versions stored yet.");
}

// Builds the JSON form of the catalog only; the table for people is made from the unreduced
// filters in run_projects_command.
Json project_entries(const Json& filters) {
  auto entries = Json::array();
  for (const auto& project : filters) {
    // Only an object counts as a lock. A missing key, null or any other value becomes null here,
    // which gives "locked": false and empty holder and service texts below. The contains test must
    // come first because operator[] on a const object may not be used with a missing key.
    auto lock = project.contains("lock") && project["lock"].is_object() ? project["lock"] : Json(nullptr);
    entries.push_back({{"id", json_field_text(project, "id")},
                       {"name", json_field_text(project, "name")},
                       {"vendor", json_field_text(project, "vendor_name")},
                       {"ide", json_field_text(project, "ide_name")},
                       {"locked", lock.is_object()},
                       {"lock_holder", lock.is_object() ? json_field_text(lock, "ownerId") : ""},
                       {"lock_service", lock.is_object() ? json_field_text(lock, "service") : ""}});
  }
  return entries;
}

}  // namespace

// Starts a sync and, with --wait, follows it to its end. Without --wait, exit status 0 means only
// that the service accepted the start, not that the sync succeeded.
int run_sync_command(const CommandContext& context) {
  auto answer = context.client.sync_now();
  // An answer without "accepted" counts as a refusal.
  bool accepted = answer.value("accepted", false) == true;
  auto message = json_field_text(answer, "message");
  // Thrown before anything is printed, so a refused start leaves standard output empty even with
  // --json. With no message from the service the text reads "Sync not started: the service did not
  // accept it".
  if (!accepted) throw Refused("Sync not started: " + (message.empty() ? "the service did not accept it" : message));
  if (!context.command.has("--wait")) {
    context.answer({{"started", true}, {"message", message}}, "Sync started (sync-cli status shows how it goes).\n");
    return 0;
  }
  // With --json standard output holds JSON lines: the readings, then the result.
  auto& streams = context.streams;
  auto display = context.command.json ? make_json_lines_display(streams.out)
                                      : make_progress_display(streams.out, streams.out_is_terminal);
  // This code is the exit status in both output modes; the result line printed below does not
  // change it.
  int code = wait_for_sync_until_interrupted(context.client, *display, streams.err);
  if (context.command.json) {
    // Asked again after the wait, because the counts come from the status record of the last sync
    // and not from the progress readings. If the status has no such record, an empty object stands
    // in so that the result line is still written.
    auto status = context.client.get_status();
    auto record = status.contains("last_sync_result") ? status["last_sync_result"] : Json::object();
    // dump() without an indent keeps the object on one line, which JSON lines output needs. The
    // "type" key lets a reader tell this line from the readings before it.
    streams.out << Json{{"type", "result"},
                        {"outcome", json_field_text(record, "outcome")},
                        {"message", json_field_text(record, "message")},
                        {"downloaded", integer_field(record, "versions_downloaded")},
                        {"failed", integer_field(record, "versions_failed")},
                        {"skipped", integer_field(record, "versions_skipped")}}
                       .dump()
                << "\n";
  }
  return code;
}

// The whole history is fetched and the optional PROJECT operand is applied here, by
// history_entries. The JSON and the table come from the same filtered entries, so both forms list
// the same versions.
int run_history_command(const CommandContext& context) {
  auto record = context.client.get_history_record();
  auto project = context.command.operands.empty() ? "" : context.command.operands[0];
  auto entries = history_entries(json_field_list(record, "history"), project);
  context.answer(entries, history_text(entries));
  return 0;
}

// With --cached the catalog comes from the copy the service keeps; otherwise the service is asked
// for a fresh one. Both answers are read the same way, from "project_filters".
int run_projects_command(const CommandContext& context) {
  auto catalog = context.command.has("--cached") ? context.client.get_cached_filter_catalog()
                                                 : context.client.get_filter_catalog();
  auto filters = json_field_list(catalog, "project_filters");
  context.answer(project_entries(filters), format_project_table(filters));
  return 0;
}

// Renames and reduces the service's checkout records, for example "base_version" to "version" and
// "sandbox_root" to "sandbox". "open_path" appears in the JSON only, not in the table.
int run_checkouts_command(const CommandContext& context) {
  auto entries = Json::array();
  for (const auto& checkout : context.client.get_checkout_states()) {
    entries.push_back({{"project_id", json_field_text(checkout, "project_id")},
                       {"project_name", json_field_text(checkout, "project_name")},
                       {"version", number_if_numeric(json_field_text(checkout, "base_version"))},
                       {"since", json_field_text(checkout, "created_at")},
                       {"sandbox", json_field_text(checkout, "sandbox_root")},
                       {"open_path", json_field_text(checkout, "open_path")}});
  }
  // The table gets its own copy, so the local time in "when" does not reach the JSON, which keeps
  // "since" as the service sent it.
  auto rows = entries;
  for (auto& row : rows) row["when"] = local_time(json_value_text(row["since"]));
  context.answer(entries, format_table(rows,
                                       {{"Project", "project_id"},
                                        {"Name", "project_name"},
                                        {"Version", "version"},
                                        {"Since", "when"},
                                        {"Sandbox", "sandbox"}},
                                       "No checkouts."));
  return 0;
}

// Returns 0 even when no connection to the service can be made, since the version of sync-cli
// needs none. Only ServiceConnectionError is handled here; other failures go on to the caller.
int run_version_command(const CommandContext& context) {
  // "service" starts as null and stays so when the connection fails. An empty text there means
  // that the service answered without naming its version.
  Json document = {{"cli", release_version()}, {"service", nullptr}};
  std::string text = "sync-cli " + release_version() + "\n";
  try {
    auto version = json_field_text(context.client.get_status(), "service_version");
    document["service"] = version;
    text += "sync-service " + (version.empty() ? std::string("(version not reported)") : version) + " on " +
            context.command.host + ":" + std::to_string(context.command.port) + "\n";
  } catch (const ServiceConnectionError&) {
    // The command line's own version is still worth an answer.
    text +=
        "sync-service: not reachable on " + context.command.host + ":" + std::to_string(context.command.port) + "\n";
  }
  context.answer(document, text);
  return 0;
}

}  // namespace vyn_sync::cli
