// Test driver for the end-to-end tests of the service: prepares or reads a
// service home (SYNC_CLIENT_HOME) through the real settings store, so the
// settings file and the encrypted credential store are what the service
// itself writes. Reads one JSON request on standard input (secrets never
// show in a process list) and writes one JSON object on standard output.
//
//   {"op": "prepare", "settings": {SyncSettings fields}, "selected_project_ids": [...],
//    "sync_all_projects": bool, "password_auth": {"id_token", "refresh_token", "expires_at"},
//    "sso_auth": {... and "identity_provider"}}
//   {"op": "read"}  -> {"selected_project_ids", "sync_all_projects", "password_auth", "sso_auth"}
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "vyn_sync/config/store.hpp"
#include "vyn_sync/database/sqlite_project_database.hpp"
#include "vyn_sync/util/text.hpp"

namespace {

using nlohmann::json;
using namespace vyn_sync;

std::string text(const json& object, const char* key) { return object.value(key, std::string()); }

SyncSettings settings_from(const json& fields) {
  SyncSettings settings;
  settings.username = text(fields, "username");
  settings.password = text(fields, "password");
  settings.api_url = text(fields, "api_url");
  settings.storage_type = fields.value("storage_type", 0);
  settings.local_path = text(fields, "local_path");
  settings.network_path = text(fields, "network_path");
  settings.network_username = text(fields, "network_username");
  settings.network_password = text(fields, "network_password");
  settings.sync_interval = fields.value("sync_interval", DEFAULT_SYNC_INTERVAL_MINUTES);
  settings.auth_mode = text(fields, "auth_mode");
  return settings;
}

json auth_json(const std::optional<AuthRecord>& record) {
  if (!record) return nullptr;
  return {{"id_token", record->id_token},
          {"refresh_token", record->refresh_token},
          {"expires_at", record->expires_at},
          {"identity_provider", record->identity_provider}};
}

void prepare(YamlSettingsStore& store, const json& request) {
  SyncSettings settings = settings_from(request.value("settings", json::object()));
  store.save(settings);
  if (request.contains("password_auth")) {
    const json& auth = request["password_auth"];
    store.save_password_auth(settings.username, settings.api_url, text(auth, "id_token"), text(auth, "refresh_token"),
                             text(auth, "expires_at"));
  }
  if (request.contains("sso_auth")) {
    const json& auth = request["sso_auth"];
    store.save_sso_auth(settings.username, settings.api_url, text(auth, "id_token"), text(auth, "refresh_token"),
                        text(auth, "expires_at"), text(auth, "identity_provider"));
  }
  store.save_selected_filters(request.value("selected_project_ids", std::vector<std::string>{}), {}, {}, {},
                              request.value("sync_all_projects", false));
  // A selection is only ever made through a service that has recorded its
  // deployment; without the record the service would clear it as foreign.
  SQLiteProjectDatabase(store.service_paths().project_db_path())
      .set_project_cache_api_url(trim_trailing_slashes(settings.api_url));
}

json read(YamlSettingsStore& store) {
  auto selection = store.load_selected_filters();
  return {{"selected_project_ids", selection.selected_project_ids},
          {"sync_all_projects", selection.sync_all_projects},
          {"password_auth", auth_json(store.load_password_auth())},
          {"sso_auth", auth_json(store.load_sso_auth())}};
}

}  // namespace

int main() {
  try {
    json request = json::parse(std::string(std::istreambuf_iterator<char>(std::cin), {}));
    YamlSettingsStore store;
    json result = json::object();
    if (text(request, "op") == "prepare")
      prepare(store, request);
    else
      result = read(store);
    std::cout << json{{"ok", true}, {"result", result}}.dump() << std::endl;
    return 0;
  } catch (const std::exception& error) {
    std::cout << json{{"ok", false}, {"error", error.what()}}.dump() << std::endl;
    return 1;
  }
}
