/*
 * Turns the result map of a run into what is printed, either as one JSON document or as text
 * blocks, and decides whether the actions it records were really completed. format_result picks
 * the form; for text, text_result walks the known keys in a fixed order and skips absent ones, so
 * the order of the map does not matter. Action answers get a label derived from their own flags,
 * followed by the answer as JSON. checkin_completed is shared by the check-in label and
 * unfinished_action_error, which keeps the printed text and the reported failure in agreement.
 */
#include "cli/result_printing.hpp"

#include <array>
#include <utility>

#include "cli/text_table.hpp"
#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/json_text.hpp"

namespace vyn_sync::cli {

namespace {

using Json = nlohmann::ordered_json;

// Python's notion of truth, which the service's flags follow.
bool truth(const Json& map, const char* key) {
  // On a value that is not an object, find returns end(), so such an answer reads as false instead
  // of throwing.
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  // What is left is a string, an array or an object. The library's empty() is false for every
  // string, even "", hence the second test. So "" and [] are false, while the text "false" is
  // true.
  return !it->empty() && !(it->is_string() && it->get<std::string>().empty());
}

// Copying into nlohmann::json is what sorts the keys, because that type keeps objects in key order
// while ordered_json keeps insertion order.
std::string pretty(const Json& value) { return json_text(nlohmann::json(value), 2) + "\n"; }

// Prints only the keys listed here, in this order, and leaves out those the settings lack. A new
// setting stays invisible in the text form until it is added to the list.
std::string settings_block(const Json& result) {
  auto label = result.contains("settings_label") ? json_value_text(result["settings_label"]) : "Settings";
  std::string text = label + ":\n";
  const auto& settings = result["settings"];
  for (const char* key :
       {"username", "api_url", "local_path", "sync_interval", "config_path", "data_dir", "log_path"}) {
    if (settings.contains(key)) text += std::string("  ") + key + ": " + json_value_text(settings[key]) + "\n";
  }
  return text;
}

std::string sync_now_label(const Json& answer) {
  if (truth(answer, "accepted")) return "Sync requested.";
  auto message = json_field_text(answer, "message");
  return "Sync not started (" + (message.empty() ? "the service did not accept it" : message) + ").";
}

// "no_changes" has to be tested before the last branch: checkin_completed is true for it as well,
// so it would otherwise be announced as a checked-in project. The cleanup note is added after
// whichever label was chosen.
std::string checkin_label(const Json& answer) {
  std::string label;
  if (truth(answer, "no_changes"))
    label = "Nothing changed in the checkout: no new version; project unlocked.";
  else if (!checkin_completed(answer))
    label = "Project uploaded, but the cloud did not complete the new version.";
  else
    label = "Project checked in.";
  if (truth(answer, "cleanup_failed"))
    label += " Cleanup left something behind: " + json_field_text(answer, "cleanup_warning");
  return label;
}

std::string discard_label(const Json& answer) {
  // A refused discard kept the checkout; its reason goes to standard error.
  if (answer.contains("refused")) return "Checkout kept.";
  bool discarded = truth(answer, "discarded");
  bool already_unlocked = truth(answer, "already_unlocked");
  // The missing release is reported only when the service says so with a false "unlocked". An
  // answer with just "discarded": true has no such field and gets the plain "Checkout discarded."
  if (discarded && !already_unlocked && answer.contains("unlocked") && !truth(answer, "unlocked"))
    return "Checkout discarded; the cloud lock was not released.";
  if (discarded)
    return already_unlocked ? "Checkout discarded; the cloud lock was already released." : "Checkout discarded.";
  return already_unlocked ? "No local checkout to discard, and the project was not locked."
                          : "No local checkout to discard; project unlocked.";
}

std::string open_path_label(const Json& answer) {
  if (truth(answer, "checked_out")) return "Resolved open path: the checkout's sandbox.";
  if (json_field_text(answer, "path").empty())
    return "No path to open: the project is not checked out and no fallback path was given.";
  return "Resolved open path: the given fallback path (the project is not checked out).";
}

// Each answer's first line says what the service did, read from the answer
// itself, never only what was asked.
std::string label_of(const std::string& key, const Json& answer) {
  // The last return serves "version_policy" without testing for it, so any new key in KEYS needs
  // its own branch above or it would be labelled as a saved version policy.
  if (key == "sync_now") return sync_now_label(answer);
  if (key == "project_checkout")
    return truth(answer, "checked_out") ? "Project checked out." : "Project not checked out.";
  if (key == "project_unlock") return truth(answer, "unlocked") ? "Project unlocked." : "Project not unlocked.";
  if (key == "project_checkin") return checkin_label(answer);
  if (key == "discard_checkout") return discard_label(answer);
  if (key == "open_path") return open_path_label(answer);
  if (key == "checkouts") return answer.empty() ? "No active checkouts." : "Active checkouts.";
  if (key == "sign_in") return "Signed in.";
  if (key == "selection") return "Saved project selection.";
  return "Saved version policy.";
}

// The order of KEYS is the order of the printed blocks. The array size must match the list: a size
// larger than the number of names would fill the rest with null pointers, which contains() cannot
// take.
std::string labelled_blocks(const Json& result) {
  static const std::array<const char*, 10> KEYS = {
      "sync_now",  "project_checkout", "project_unlock", "project_checkin", "discard_checkout",
      "open_path", "checkouts",        "sign_in",        "selection",       "version_policy",
  };
  std::string text;
  for (const char* key : KEYS) {
    if (result.contains(key)) text += label_of(key, result[key]) + "\n" + pretty(result[key]);
  }
  return text;
}

// The last sync's record as one line, then each failure it names.
std::string last_sync_lines(const Json& record) {
  // The message decides whether there is anything to say. Without one the failures are not listed
  // either.
  auto message = json_field_text(record, "message");
  if (message.empty()) return "";
  auto finished_at = json_field_text(record, "finished_at");
  std::string text = "Last sync" + (finished_at.empty() ? "" : " (" + finished_at + ")") + ": " + message + "\n";
  for (const auto& failure : json_field_list(record, "failures")) {
    auto version = json_field_text(failure, "version");
    auto project = json_field_text(failure, "project");
    // A failure with project "Pump", version "3" and error "disk full" prints as "  Pump version
    // 3: disk full"; without a version it is "  Pump: disk full".
    text += "  " + (version.empty() ? project : project + " version " + version) + ": " +
            json_field_text(failure, "error") + "\n";
  }
  return text;
}

// The three flags are printed in every case, a missing one as False. The times, the error and the
// last sync message appear only when they have a text.
std::string status_block(const Json& status) {
  std::string text = "Service status:\n";
  for (const char* key : {"service_running", "scheduler_running", "sync_running"})
    text += std::string("  ") + key + ": " + (truth(status, key) ? "True" : "False") + "\n";
  text += "  sync_status: " + status_message(status) + "\n";
  for (const char* key : {"last_sync_started_at", "last_sync_finished_at", "last_error"}) {
    auto value = json_field_text(status, key);
    if (!value.empty()) text += std::string("  ") + key + ": " + value + "\n";
  }
  auto last_sync = status.contains("last_sync_result") ? json_field_text(status["last_sync_result"], "message") : "";
  if (!last_sync.empty()) text += "  last_sync: " + last_sync + "\n";
  return text;
}

// Plain concatenation in a fixed order, so a result without any known key gives an empty text.
std::string text_result(const Json& result) {
  std::string text;
  if (result.contains("settings")) text += settings_block(result);
  text += labelled_blocks(result);
  if (result.contains("projects")) text += "Projects:\n" + format_project_table(result["projects"]);
  // Beside the table, not in it: the table lists stored versions only.
  if (result.contains("last_sync")) text += last_sync_lines(result["last_sync"]);
  if (result.contains("history")) text += "Sync history:\n" + format_history_table(result["history"]);
  if (result.contains("status")) text += status_block(result["status"]);
  return text;
}

}  // namespace

// While a sync runs the most specific text wins: the progress message, then "sync_status", then a
// fixed phrase. When none runs, leftover progress in the answer is ignored.
std::string status_message(const Json& status) {
  if (!truth(status, "sync_running")) return "Idle";
  auto progress_message = status.contains("sync_progress") ? json_field_text(status["sync_progress"], "message") : "";
  if (!progress_message.empty()) return progress_message;
  auto sync_status = json_field_text(status, "sync_status");
  return sync_status.empty() ? "Sync running" : sync_status;
}

std::string format_result(const ResultMap& result, bool json) { return json ? pretty(result) : text_result(result); }

// Only an "upload" object without a true "upload_completed" counts as incomplete. An answer with
// no "upload", or with one that is null, passes as complete, while {"upload": {}} does not.
bool checkin_completed(const nlohmann::ordered_json& answer) {
  if (truth(answer, "no_changes")) return true;
  auto upload = answer.find("upload");
  return upload == answer.end() || !upload->is_object() || truth(*upload, "upload_completed");
}

// Returns a single reason, and a refused discard is looked at before a check-in, so it hides an
// incomplete check-in in the same map. An empty "refused" does not count as a refusal.
std::string unfinished_action_error(const ResultMap& result) {
  if (result.contains("discard_checkout") && result["discard_checkout"].is_object()) {
    auto refused = json_field_text(result["discard_checkout"], "refused");
    if (!refused.empty()) return refused;
  }
  if (!result.contains("project_checkin") || checkin_completed(result["project_checkin"])) return "";
  const auto& answer = result["project_checkin"];
  // The service's own explanation is appended when it gives one; otherwise the sentence just ends
  // with a full stop.
  auto reason = answer.contains("upload") ? json_field_text(answer["upload"], "upload_completion_error") : "";
  return "Check-in incomplete: the cloud did not complete the new version" + (reason.empty() ? "." : ": " + reason);
}

}  // namespace vyn_sync::cli
