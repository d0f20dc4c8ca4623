// `sync-cli status`: what a user needs to trust the service, in one look.
#include <filesystem>

#include "cli/commands.hpp"
#include "cli/human_text.hpp"
#include "cli/sync_progress_view.hpp"
#include "vyn_sync/config/settings.hpp"
#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/time_text.hpp"

namespace vyn_sync::cli {

namespace {

using WallClock = std::chrono::system_clock;

std::int64_t integer(const Json& map, const char* key) { return integer_field(map, key); }

// Keeps "no value" apart from an empty text in the JSON form.
Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// Signed in needs a saved username in every case. If the service reports "signed_in", that flag
// decides; otherwise the last check must be "ok" and for the same user. With "anna" saved and an
// "ok" check for "ben", the account counts as not signed in.
Json account_of(const Json& settings, const Json& auth) {
  auto user = json_field_text(settings, "username");
  // A service that does not report its saved session is judged by its last sign-in check.
  bool signed_in =
      !user.empty() && (auth.contains("signed_in") ? is_true(auth, "signed_in")
                                                   : is_true(auth, "ok") && json_field_text(auth, "username") == user);
  return {{"signed_in", signed_in},
          {"user", user},
          {"api_url", json_field_text(settings, "api_url")},
          {"session", json_field_text(auth, "session")},
          {"token_expires_at", text_or_null(json_field_text(auth, "token_expires_at"))},
          {"state", json_field_text(auth, "state")},
          {"message", json_field_text(auth, "message")},
          {"verified_at", text_or_null(json_field_text(auth, "verified_at"))}};
}

Json schedule_of(const Json& settings, const Json& status) {
  auto interval = integer(settings, "sync_interval");
  Json next = nullptr;
  auto finished = time_point_of(json_field_text(status, "last_sync_finished_at"));
  // The next time is an estimate: the last finish plus the interval, so 30 minutes after a finish
  // at 10:00 gives 10:30. It stays null for manual syncs, when no finish time can be read, and
  // while a sync is running, since the finish it would count from is about to change.
  if (interval > 0 && finished && !is_true(status, "sync_running"))
    next = utc_iso_text(*finished + std::chrono::minutes(interval));
  return {{"interval_minutes", interval}, {"next_sync_at", next}};
}

// Joins two sources: outcome, message and counts come from the last result record, while the times
// and the error come from the status itself. Without a record the times can still be filled in.
Json last_sync_of(const Json& status) {
  auto record = status.contains("last_sync_result") ? status["last_sync_result"] : Json::object();
  return {{"outcome", json_field_text(record, "outcome")},
          {"message", json_field_text(record, "message")},
          {"started_at", text_or_null(json_field_text(status, "last_sync_started_at"))},
          {"finished_at", text_or_null(json_field_text(status, "last_sync_finished_at"))},
          {"downloaded", integer(record, "versions_downloaded")},
          {"failed", integer(record, "versions_failed")},
          {"skipped", integer(record, "versions_skipped")},
          {"error", json_field_text(status, "last_error")}};
}

// The storage type also selects which of the two path settings is read, so a local path left in
// the settings is not shown while the storage is a network share.
Json storage_of(const Json& settings) {
  bool network = integer(settings, "storage_type") == static_cast<int>(StorageType::NETWORK);
  auto path = json_field_text(settings, network ? "network_path" : "local_path");
  Json free = nullptr;
  std::error_code error;
  // The folder is the service's; this machine sees it too when it is local.
  if (!network && !path.empty()) {
    // The overload with an error code does not throw for a missing or unreadable folder. The free
    // space then stays null, and storage_line leaves it out instead of the whole status failing.
    auto space = std::filesystem::space(path, error);
    if (!error) free = static_cast<std::int64_t>(space.available);
  }
  return {{"type", network ? "network" : "local"}, {"path", path}, {"free_bytes", free}};
}

// Copies chosen fields under this command's own names, so "base_version" becomes "version" and
// "created_at" becomes "since". checkouts_lines reads the new names.
Json checkouts_of(const Json& checkouts) {
  auto list = Json::array();
  for (const auto& checkout : checkouts) {
    list.push_back({{"project_id", json_field_text(checkout, "project_id")},
                    {"project_name", json_field_text(checkout, "project_name")},
                    {"version", number_if_numeric(json_field_text(checkout, "base_version"))},
                    {"sandbox", json_field_text(checkout, "sandbox_root")},
                    {"open_path", json_field_text(checkout, "open_path")},
                    {"since", text_or_null(json_field_text(checkout, "created_at"))}});
  }
  return list;
}

// Gathers everything the status shows into one document that serves both the JSON answer and the
// text. The keys and value types set here are what the line functions below rely on: they call
// get<bool>() and get<std::string>() directly, which throw on another type, null included.
Json status_document(const CommandContext& context) {
  auto& client = context.client;
  // At once: a status that costs one round trip however many routes it reads.
  auto answers = client.get_each({"/status", "/settings", "/history/selected-filters", "/history/version-policy",
                                  "/settings/auth-status", "/projects/checkouts"});
  // The answers are picked by position, so these indexes, and 4 and 5 further down, must follow
  // the order of the routes above. A route inserted in the middle shifts every later one.
  const auto& status = answers[0];
  const auto& settings = answers[1];
  const auto& selection = answers[2];
  const auto& policy = answers[3];
  // The progress may be absent, as when nothing is running. An empty object lets the "sync" part
  // below be built the same way in both cases.
  auto progress = status.contains("sync_progress") ? status["sync_progress"] : Json::object();
  return {
      {"service",
       {{"running", is_true(status, "service_running")},
        {"address", context.command.host + ":" + std::to_string(context.command.port)},
        {"version", json_field_text(status, "service_version")},
        {"scheduler_running", is_true(status, "scheduler_running")},
        {"lock_events_connected", is_true(status, "lock_events_connected")}}},
      {"account", account_of(settings, answers[4])},
      {"schedule", schedule_of(settings, status)},
      {"selection",
       {{"all", is_true(selection, "sync_all_projects")},
        {"project_ids", json_field_list(selection, "selected_project_ids")}}},
      {"policy", policy_document(policy)},
      {"sync",
       {{"running", is_true(status, "sync_running")},
        {"message", json_field_text(progress, "message")},
        {"project_index", integer(progress, "project_index")},
        {"total_projects", integer(progress, "total_projects")},
        {"project", json_field_text(progress, "project")}}},
      {"last_sync", last_sync_of(status)},
      {"checkouts", checkouts_of(json_field_list(answers[5], "checkouts"))},
      {"storage", storage_of(settings)},
  };
}

// The cases go from least to most known: no account, an account without a session, a session with
// an expiry time, a saved password, and finally a session about which nothing more is reported.
std::string account_line(const Json& account, WallClock::time_point now) {
  auto user = account["user"].get<std::string>();
  if (user.empty()) return "Not signed in: no account saved (sync-cli sign-in)\n";
  std::string where = " on " + account["api_url"].get<std::string>();
  if (!account["signed_in"].get<bool>()) {
    auto message = account["message"].get<std::string>();
    return "Not signed in as " + user + where + (message.empty() ? "" : ": " + message) + " (sync-cli sign-in)\n";
  }
  // The expiry is null when unknown, so it is read with json_value_text and tested for an empty
  // text. get<std::string>() would throw on the null.
  auto expires = json_value_text(account["token_expires_at"]);
  if (!expires.empty())
    return "Signed in as " + user + where + "; token valid until " + when_text(expires, now) + ", renewed when due\n";
  // Reached only without an expiry time, so a password session that does report one is described
  // by its token instead.
  if (account["session"] == "password")
    return "Signed in as " + user + where + " (password saved; the service signs in when it syncs)\n";
  return "Signed in as " + user + where + "\n";
}

// Zero or a negative interval means no automatic sync, matching schedule_of, which computes a next
// time only for a positive interval.
std::string schedule_line(const Json& schedule, WallClock::time_point now) {
  auto interval = schedule["interval_minutes"].get<std::int64_t>();
  if (interval <= 0) return "Schedule: manual syncs only (sync-cli sync)\n";
  // Empty while a sync runs or before a first finish; the line then gives the interval alone.
  auto next = json_value_text(schedule["next_sync_at"]);
  return "Schedule: every " + counted(interval, "minute") +
         (next.empty() ? "" : "; next sync about " + when_text(next, now)) + "\n";
}

std::string selection_line(const Json& selection) {
  // "All" is tested first, so project ids still listed beside it are not shown as if they limited
  // the selection.
  if (selection["all"].get<bool>()) return "Selection: all projects\n";
  const auto& ids = selection["project_ids"];
  if (ids.empty()) return "Selection: no projects, nothing syncs (sync-cli select all, or select PROJECT...)\n";
  std::string names;
  // The separator goes before every id but the first, so the ids P1 and P2 become "P1, P2".
  for (const auto& id : ids) names += (names.empty() ? "" : ", ") + json_value_text(id);
  return "Selection: " + counted(static_cast<std::int64_t>(ids.size()), "project") + " (" + names + ")\n";
}

std::string last_sync_line(const Json& last, WallClock::time_point now) {
  auto finished = json_value_text(last["finished_at"]);
  // The finish time decides, not the start: a first sync that has started but not finished still
  // reads as "none yet".
  if (finished.empty()) return "Last sync: none yet\n";
  auto outcome = last["outcome"].get<std::string>();
  std::string text = "Last sync: " + when_text(finished, now) + ": " +
                     counted(last["downloaded"].get<std::int64_t>(), "version") + " downloaded, " +
                     std::to_string(last["failed"].get<std::int64_t>()) + " failed";
  auto message = last["message"].get<std::string>();
  if (!message.empty()) text += " (" + message + ")";
  auto error = last["error"].get<std::string>();
  // The error is shown only when the outcome is "failed". With any other outcome a "last_error" in
  // the status stays out of the text, though the JSON document still carries it.
  if (outcome == "failed" && !error.empty()) text += "\n  Error: " + error;
  return text + "\n";
}

std::string checkouts_lines(const Json& checkouts) {
  if (checkouts.empty()) return "Checkouts: none\n";
  std::string text = "Checkouts: " + std::to_string(checkouts.size()) + "\n";
  for (const auto& checkout : checkouts) {
    auto name = checkout["project_name"].get<std::string>();
    // Shows the project id where the checkout has no name. The version goes through
    // json_value_text because number_if_numeric may have made it a number, which
    // get<std::string>() would reject.
    text += "  " + (name.empty() ? checkout["project_id"].get<std::string>() : name) + " (version " +
            json_value_text(checkout["version"]) + ") in " + checkout["sandbox"].get<std::string>() + "\n";
  }
  return text;
}

std::string storage_line(const Json& storage) {
  auto path = storage["path"].get<std::string>();
  if (path.empty()) return "Storage: no folder set (sync-cli settings local_path=FOLDER)\n";
  // Null for a network share and for a folder whose space could not be read, so the size is added
  // only when this is a number.
  auto free = storage["free_bytes"];
  std::string kind = storage["type"] == "network" ? "network share " : "";
  return "Storage: " + kind + path + (free.is_number() ? " (" + iec_size(free.get<std::int64_t>()) + " free)" : "") +
         "\n";
}

// Takes the time once and passes it on, so all the times in one status are worded relative to the
// same moment. The "Syncing now" line is the only one left out entirely when it does not apply;
// the others have wording for an empty case.
std::string status_text(const Json& document) {
  auto now = WallClock::now();
  const auto& service = document["service"];
  auto version = service["version"].get<std::string>();
  std::string text = "sync-service" + (version.empty() ? "" : " " + version) + " is running on " +
                     service["address"].get<std::string>() +
                     (service["lock_events_connected"].get<bool>() ? "; lock events connected" : "") + "\n";
  text += account_line(document["account"], now);
  text += schedule_line(document["schedule"], now);
  text += selection_line(document["selection"]);
  text += "Policy: " + policy_sentence(document["policy"]) + "\n";
  const auto& sync = document["sync"];
  if (sync["running"].get<bool>()) text += "Syncing now: " + sync["message"].get<std::string>() + "\n";
  text += last_sync_line(document["last_sync"], now);
  text += checkouts_lines(document["checkouts"]);
  text += storage_line(document["storage"]);
  return text;
}

}  // namespace

// Both forms come from the same document, so they cannot disagree about the state of the service.
// Failures of the requests are not caught here and pass to the caller.
int run_status_command(const CommandContext& context) {
  auto document = status_document(context);
  context.answer(document, status_text(document));
  return 0;
}

}  // namespace vyn_sync::cli
