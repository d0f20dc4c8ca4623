/*
 * Maps SyncSettings to and from a flat JSON object. Writing copies the fields as they stand;
 * reading is tolerant and goes through json_field_text for texts, integer_field for the two
 * numbers and resolve_sync_api_url for the API address. Both directions spell out the same keys by
 * hand, so a field added to one must be added to the other or it is lost on the way.
 */
#include "vyn_sync/service/settings_payload.hpp"

#include <string>

#include "vyn_sync/config/api_endpoints.hpp"
#include "vyn_sync/helpers/errors.hpp"
#include "vyn_sync/helpers/json_fields.hpp"

namespace vyn_sync {

namespace {

// Returns the fallback for a missing or null key, and accepts a number, a boolean or a numeric
// string. Everything else, such as an array or an object, reaches the throw at the end.
int integer_field(const nlohmann::ordered_json& payload, const char* key, int fallback) {
  auto it = payload.find(key);
  if (it == payload.end() || it->is_null()) return fallback;
  // A boolean counts as a number here: true gives 1 and false gives 0.
  if (it->is_number() || it->is_boolean()) return it->is_boolean() ? it->get<bool>() : it->get<int>();
  if (it->is_string()) {
    try {
      size_t used = 0;
      int value = std::stoi(it->get<std::string>(), &used);
      // stoi stops at the first character it cannot use, so the whole text must have been
      // consumed: "30" uses 2 of 2 characters and gives 30, while "30m" uses 2 of 3 and is
      // refused. Text without digits or beyond the int range makes stoi throw; the empty catch
      // leads to the same InvalidArgument.
      if (used == it->get<std::string>().size()) return value;
    } catch (const std::exception&) {
    }
  }
  throw InvalidArgument(std::string(key) + " must be a whole number");
}

}  // namespace

nlohmann::ordered_json settings_request_payload(const SyncSettings& settings) {
  return {{"username", settings.username},
          {"password", settings.password},
          {"auth_mode", settings.auth_mode},
          {"api_url", settings.api_url},
          {"storage_type", settings.storage_type},
          {"local_path", settings.local_path},
          {"network_path", settings.network_path},
          {"network_domain", settings.network_domain},
          {"network_username", settings.network_username},
          {"network_password", settings.network_password},
          {"cloud_site", settings.cloud_site},
          {"cloud_library", settings.cloud_library},
          {"sync_interval", settings.sync_interval},
          {"mfa_session", settings.mfa_session},
          {"mfa_code", settings.mfa_code}};
}

SyncSettings settings_from_payload(const nlohmann::ordered_json& payload) {
  if (!payload.is_object()) throw InvalidArgument("settings must be a JSON object");
  SyncSettings settings;
  settings.username = json_field_text(payload, "username");
  settings.password = json_field_text(payload, "password");
  settings.auth_mode = json_field_text(payload, "auth_mode");
  settings.api_url = resolve_sync_api_url(json_field_text(payload, "api_url"));
  settings.storage_type = integer_field(payload, "storage_type", 0);
  settings.local_path = json_field_text(payload, "local_path");
  settings.network_path = json_field_text(payload, "network_path");
  settings.network_domain = json_field_text(payload, "network_domain");
  settings.network_username = json_field_text(payload, "network_username");
  settings.network_password = json_field_text(payload, "network_password");
  settings.cloud_site = json_field_text(payload, "cloud_site");
  settings.cloud_library = json_field_text(payload, "cloud_library");
  settings.sync_interval = integer_field(payload, "sync_interval", DEFAULT_SYNC_INTERVAL_MINUTES);
  settings.mfa_session = json_field_text(payload, "mfa_session");
  settings.mfa_code = json_field_text(payload, "mfa_code");
  return settings;
}

}  // namespace vyn_sync
