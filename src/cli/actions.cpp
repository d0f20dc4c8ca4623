/*
 * Turns the parsed options of one invocation into calls on the service client and gathers the
 * answers in one JSON object. run_actions drives everything: each helper it calls adds its own
 * keys to the shared result map, and the order of the steps matters because later ones work with
 * what earlier ones saved. Settings changes follow a load, change, save path, so options that were
 * not given keep their stored values. A step that throws ends the run, and nothing here undoes the
 * steps before it.
 */
#include "cli/actions.hpp"

#include "cli/account_actions.hpp"
#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/json_fields.hpp"

namespace vyn_sync::cli {

namespace {

// Empty text counts as not given, so an empty project id starts no action. has_settings_update
// differs: it tests presence alone.
bool given(const std::optional<std::string>& value) { return value && !value->empty(); }

void save_settings_update(const CliOptions& options, SyncServiceClient& client, ResultMap& result) {
  // The range checks in updated_settings throw before save_settings is called, so a bad number
  // leaves the stored settings untouched.
  auto saved = client.save_settings(updated_settings(options, client.load()));
  result["settings"] = public_settings(saved, client.service_paths());
  result["settings_label"] = "Saved settings";
}

void show_settings(SyncServiceClient& client, ResultMap& result) {
  result["settings"] = public_settings(client.load(), client.service_paths());
  result["settings_label"] = "Current settings";
}

// The tests are independent, so one invocation can run several of these, in this order: a lock
// comes before an unlock. The unlock message also serves for discarding a checkout.
void run_project_actions(const CliOptions& options, SyncServiceClient& client, ResultMap& result) {
  if (given(options.lock_project))
    result["project_checkout"] =
        client.checkout_project(*options.lock_project, options.checkout_version, options.lock_message);
  if (given(options.unlock_project))
    result["project_unlock"] = client.unlock_project(*options.unlock_project, options.unlock_message);
  if (given(options.checkin_project))
    result["project_checkin"] = client.checkin_project(*options.checkin_project, options.checkin_message);
  if (given(options.discard_checkout))
    result["discard_checkout"] = client.discard_checkout(*options.discard_checkout, options.unlock_message);
  if (given(options.open_path_project))
    result["open_path"] =
        client.resolve_project_open_path(*options.open_path_project, options.open_path_version, options.fallback_path);
}

}  // namespace

bool has_settings_update(const CliOptions& options) {
  return options.username || options.password || options.url || options.sync_frequency || options.local_path ||
         options.bandwidth_limit;
}

// Works on its own copy of the current record, and both range checks come before the first change.
SyncSettings updated_settings(const CliOptions& options, SyncSettings current) {
  if (options.sync_frequency && *options.sync_frequency < 0)
    throw InvalidArgument("--sync-frequency must be 0 (manual only) or more minutes.");
  if (options.bandwidth_limit && *options.bandwidth_limit < 0)
    throw InvalidArgument("--bandwidth-limit must be 0 (no cap) or more KiB per second.");
  // An empty password tells the service to keep the stored one.
  current.password = options.password.value_or("");
  if (options.username) current.username = *options.username;
  if (options.url) current.api_url = *options.url;
  // A local path also switches the storage type to local, whatever type was stored before.
  if (options.local_path) {
    current.local_path = *options.local_path;
    current.storage_type = static_cast<int>(StorageType::LOCAL);
  }
  if (options.sync_frequency) current.sync_interval = *options.sync_frequency;
  if (options.bandwidth_limit) current.bandwidth_limit_kib_per_second = *options.bandwidth_limit;
  return current;
}

ResultMap public_settings(const SyncSettings& settings, const ServicePaths& paths) {
  return {{"username", settings.username},
          {"api_url", settings.api_url},
          {"local_path", settings.local_path},
          {"sync_interval", settings.sync_interval},
          {"config_path", paths.config_path().string()},
          {"data_dir", paths.data_dir().string()},
          {"log_path", (paths.logs_dir() / LOG_FILE_NAME).string()}};
}

ResultMap run_actions(const CliOptions& options, SyncServiceClient& client) {
  ResultMap result = ResultMap::object();
  // Checked before anything is saved, so a mistyped password that Cognito
  // refuses never replaces the saved one that works.
  if (options.sign_in) result["sign_in"] = check_sign_in(options, client);
  if (has_settings_update(options)) save_settings_update(options, client, result);
  if (options.show_settings) show_settings(client, result);
  // Before the sync, which uses the account, selection and policy saved here.
  run_account_actions(options, client, result);
  if (options.sync_now) result["sync_now"] = client.sync_now();
  run_project_actions(options, client, result);
  if (options.show_checkouts) result["checkouts"] = client.get_checkout_states();
  if (options.history) {
    auto answer = client.get_history_record();
    result["history"] = json_field_list(answer, "history");
    // Without the test, operator[] would add a missing key to the answer as null, and the result
    // would show a last sync that was never reported.
    if (answer.contains("last_sync")) result["last_sync"] = answer["last_sync"];
  }
  // The map is still empty when no step above added a key, so an invocation without actions
  // answers with the status.
  if (options.status || result.empty()) result["status"] = client.get_status();
  return result;
}

}  // namespace vyn_sync::cli
