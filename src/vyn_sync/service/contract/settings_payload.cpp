/*
 * Turns settings into JSON and back. The outgoing form without secrets is the base: the client's
 * request form copies it key by key and slips the secrets in, so a key added to the base appears
 * in both. The reader takes the request form apart through the shared value converters, and the
 * first value that cannot be converted ends it with an exception, so no half-filled settings are
 * returned.
 */
#include "vyn_sync/service/contract/settings_payload.hpp"

#include <algorithm>

#include "vyn_sync/config/api_endpoints.hpp"
#include "vyn_sync/service/contract/request_values.hpp"
#include "vyn_sync/util/errors.hpp"

namespace vyn_sync {

namespace {
constexpr const char* BANDWIDTH_KEY = "bandwidth_limit_kib_per_second";
}  // namespace

// A negative limit goes out as 0, because settings_from_payload refuses negative values and reads
// 0 as no limit.
nlohmann::ordered_json settings_payload(const SyncSettings& settings) {
  return {
      {"username", settings.username},
      {"auth_mode", settings.auth_mode},
      {"api_url", settings.api_url},
      {"storage_type", settings.storage_type},
      {"local_path", settings.local_path},
      {"network_path", settings.network_path},
      {"network_domain", settings.network_domain},
      {"network_username", settings.network_username},
      {"cloud_site", settings.cloud_site},
      {"cloud_library", settings.cloud_library},
      {"sync_interval", settings.sync_interval},
      {BANDWIDTH_KEY, std::max(0, settings.bandwidth_limit_kib_per_second)},
  };
}

nlohmann::ordered_json settings_request_payload(const SyncSettings& settings) {
  // The service's payload with each secret in its place.
  const auto payload = settings_payload(settings);
  nlohmann::ordered_json request;
  // items() only refers to `payload`, which is why that is a named variable outliving the loop.
  // ordered_json keeps insertion order, so "password" lands directly after "username".
  for (const auto& [key, value] : payload.items()) {
    request[key] = value;
    if (key == "username") request["password"] = settings.password;
    if (key == "network_username") request["network_password"] = settings.network_password;
  }
  request["mfa_session"] = settings.mfa_session;
  request["mfa_code"] = settings.mfa_code;
  return request;
}

SyncSettings settings_from_payload(const nlohmann::json& body) {
  // Without this check a list or a bare number would pass as settings with every key missing,
  // since the value readers treat such a body that way.
  if (!body.is_object()) throw InvalidArgument("JSON request body must be an object");
  SyncSettings settings;
  settings.username = text_of(body, "username");
  settings.password = text_of(body, "password");
  settings.auth_mode = text_of(body, "auth_mode");
  settings.api_url = resolve_sync_api_url(text_of(body, "api_url"));
  settings.storage_type = to_int(integer_unless_false(body, "storage_type", 0), "storage_type");
  settings.local_path = text_of(body, "local_path");
  settings.network_path = text_of(body, "network_path");
  settings.network_domain = text_of(body, "network_domain");
  settings.network_username = text_of(body, "network_username");
  settings.network_password = text_of(body, "network_password");
  settings.cloud_site = text_of(body, "cloud_site");
  settings.cloud_library = text_of(body, "cloud_library");
  // Unlike "storage_type", null or "" is refused here rather than replaced by the default.
  settings.sync_interval = to_int(integer_or(body, "sync_interval", DEFAULT_SYNC_INTERVAL_MINUTES), "sync_interval");
  // Set first so that a missing key stays distinct from a sent 0, which means no limit.
  settings.bandwidth_limit_kib_per_second = BANDWIDTH_LIMIT_UNCHANGED;
  if (body.contains(BANDWIDTH_KEY)) {
    settings.bandwidth_limit_kib_per_second = to_int(integer_or(body, BANDWIDTH_KEY, 0), BANDWIDTH_KEY);
    if (settings.bandwidth_limit_kib_per_second < 0)
      throw InvalidArgument("bandwidth_limit_kib_per_second must be 0 (no limit) or more KiB per second");
  }
  settings.mfa_session = text_of(body, "mfa_session");
  settings.mfa_code = text_of(body, "mfa_code");
  return settings;
}

}  // namespace vyn_sync
