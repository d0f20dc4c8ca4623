// Where the lock event listener subscribes: the AppSync Events endpoint of
// the configured deployment (or the environment's), with the id token and
// the tenant it carries.
#include <cstdlib>
#include <map>

#include "vyn_sync/appsync_events_settings.hpp"
#include "vyn_sync/auth/jwt_payload.hpp"
#include "vyn_sync/backend/sync_backend.hpp"
#include "vyn_sync/config/api_endpoints.hpp"
#include "vyn_sync/config/store.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

// Only the two built-in deployments have lock events; any other API URL
// needs the environment to name an endpoint.
const std::map<std::string, std::string>& appsync_events_endpoints_by_api_url() {
  static const std::map<std::string, std::string> endpoints = {
      {DEFAULT_SYNC_API_URL, build_settings::PROD_APPSYNC_EVENTS_ENDPOINT},
      {TEST_SYNC_API_URL, build_settings::TEST_APPSYNC_EVENTS_ENDPOINT}};
  return endpoints;
}

std::string lock_event_endpoint(const SyncSettings& settings) {
  const char* override_endpoint = std::getenv(APPSYNC_EVENTS_ENDPOINT_ENV_VAR);
  if (override_endpoint && !trim(override_endpoint).empty()) return trim(override_endpoint);
  const auto& endpoints = appsync_events_endpoints_by_api_url();
  auto entry = endpoints.find(_resolve_api_url(settings));
  return entry == endpoints.end() ? "" : entry->second;
}

std::string tenant_id_of(const std::string& id_token) {
  if (id_token.empty()) return "";
  auto payload = extract_jwt_payload(id_token);
  auto claim = payload.find("custom:tenantId");
  if (claim == payload.end() || claim->is_null()) return "";
  return trim(claim->is_string() ? claim->get<std::string>() : claim->dump());
}

}  // namespace

LockEventContext SyncBackend::get_lock_event_context() {
  SyncSettings settings = settings_store_.load();
  std::string endpoint = lock_event_endpoint(settings);
  std::string id_token = trim(_resolve_auth_token(settings));
  return {endpoint, id_token, tenant_id_of(id_token)};
}

}  // namespace vyn_sync
