// The actions one sync-cli invocation asks for, run through the service
// client in their fixed order and gathered into one result map: "sign_in"
// (checked before anything is saved), "settings" and "settings_label", then
// the other account actions ("selection", "version_policy", "projects"),
// "sync_now", "project_checkout",
// "project_unlock", "project_checkin", "discard_checkout", "open_path",
// "checkouts", "history", "status" (the status also when nothing else was
// asked). An action that fails throws and the map is lost with it.
#pragma once

#include <nlohmann/json.hpp>

#include "cli/options.hpp"
#include "vyn_sync/config/paths.hpp"
#include "vyn_sync/config/settings.hpp"
#include "vyn_sync/service/client/client.hpp"

namespace vyn_sync::cli {

inline constexpr const char* LOG_FILE_NAME = "sync_client.log";

using ResultMap = nlohmann::ordered_json;

// Runs every requested action; `options.password` already holds a password
// read from standard input.
ResultMap run_actions(const CliOptions& options, SyncServiceClient& client);

// Whether any of the five settings options was given, even as empty text.
bool has_settings_update(const CliOptions& options);

// The record to save: the current one with the given options applied. Throws
// InvalidArgument for a negative sync interval.
SyncSettings updated_settings(const CliOptions& options, SyncSettings current);

// The non-secret settings with the service's file paths, for display.
ResultMap public_settings(const SyncSettings& settings, const ServicePaths& paths);

}  // namespace vyn_sync::cli
