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
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return !it->empty() && !(it->is_string() && it->get<std::string>().empty());
}

std::string pretty(const Json& value) { return json_text(nlohmann::json(value), 2) + "\n"; }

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

std::string labelled_blocks(const Json& result) {
  static const std::array<std::pair<const char*, const char*>, 10> LABELS = {{
      {"sync_now", "Sync requested."},
      {"project_checkout", "Project checked out."},
      {"project_unlock", "Project unlocked."},
      {"project_checkin", "Project checked in."},
      {"discard_checkout", "Checkout discarded."},
      {"open_path", "Resolved open path."},
      {"checkouts", "Active checkouts."},
      {"sign_in", "Signed in."},
      {"selection", "Saved project selection."},
      {"version_policy", "Saved version policy."},
  }};
  std::string text;
  for (const auto& [key, label] : LABELS) {
    if (!result.contains(key)) continue;
    // A refused discard kept the checkout; its reason goes to standard error.
    bool refused = result[key].is_object() && result[key].contains("refused");
    text += std::string(refused ? "Checkout kept." : label) + "\n" + pretty(result[key]);
  }
  return text;
}

std::string status_block(const Json& status) {
  std::string text = "Service status:\n";
  for (const char* key : {"service_running", "scheduler_running", "sync_running"})
    text += std::string("  ") + key + ": " + (truth(status, key) ? "True" : "False") + "\n";
  text += "  sync_status: " + status_message(status) + "\n";
  for (const char* key : {"last_sync_started_at", "last_sync_finished_at", "last_error"}) {
    auto value = json_field_text(status, key);
    if (!value.empty()) text += std::string("  ") + key + ": " + value + "\n";
  }
  return text;
}

std::string text_result(const Json& result) {
  std::string text;
  if (result.contains("settings")) text += settings_block(result);
  text += labelled_blocks(result);
  if (result.contains("projects")) text += "Projects:\n" + format_project_table(result["projects"]);
  if (result.contains("history")) text += "Sync history:\n" + format_history_table(result["history"]);
  if (result.contains("status")) text += status_block(result["status"]);
  return text;
}

}  // namespace

std::string status_message(const Json& status) {
  if (!truth(status, "sync_running")) return "Idle";
  auto progress_message = status.contains("sync_progress") ? json_field_text(status["sync_progress"], "message") : "";
  if (!progress_message.empty()) return progress_message;
  auto sync_status = json_field_text(status, "sync_status");
  return sync_status.empty() ? "Sync running" : sync_status;
}

std::string format_result(const ResultMap& result, bool json) { return json ? pretty(result) : text_result(result); }

}  // namespace vyn_sync::cli
