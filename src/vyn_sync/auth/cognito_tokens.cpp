/*
 * Maps an API URL to its Cognito deployment and runs the refresh-token grant there. The URL is
 * reduced to its lower-case host, the key of two constant tables filled during static
 * initialisation from the build settings; the brand edition looks in its own table before the
 * standard one. The selected deployment supplies the endpoint, the default app client and the pool
 * that the answered ID token must name, so a token of another pool is refused before a caller can
 * save it.
 */
#include "vyn_sync/auth/cognito_tokens.hpp"

#include <algorithm>
#include <cctype>

#include "vyn_sync/api_endpoint_settings.hpp"
#include "vyn_sync/auth/jwt_payload.hpp"
#include "vyn_sync/auth/token_diagnostics.hpp"
#include "vyn_sync/cognito_settings.hpp"
#include "vyn_sync/config/api_endpoints.hpp"
#include "vyn_sync/http/http_client.hpp"
#include "vyn_sync/util/json_parse.hpp"
#include "vyn_sync/util/json_text.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

constexpr size_t ERROR_BODY_LIMIT = 2000;

// A scheme is a letter followed by letters, digits, '+', '-' or '.'. The casts matter because the
// character functions are undefined for negative char values.
bool valid_scheme(std::string_view scheme) {
  return !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0])) &&
         std::all_of(scheme.begin(), scheme.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
         });
}

// The token host is the API host with "auth." in place of its leading "api.".
std::string auth_host_for(const std::string& api_host) {
  // A function-local static is ready on first use, which the tables need because they call this
  // during static initialisation. Only a prefix at position 0 is replaced: api.example.com gives
  // auth.example.com, while sync.example.com gives auth.sync.example.com.
  static const std::string API_PREFIX = "api.";
  return "auth." + (api_host.rfind(API_PREFIX, 0) == 0 ? api_host.substr(API_PREFIX.size()) : api_host);
}

// Runs during static initialisation for the tables below, so a build setting without scheme or
// host throws where nothing can catch it and the program terminates.
CognitoDeployment make_deployment(const char* name, const char* api_url, const char* user_pool_id,
                                  const char* app_client_id) {
  auto api_host = api_host_from_url(api_url);
  return {name, api_host, auth_host_for(api_host), user_pool_id, app_client_id};
}

CognitoDeploymentTable table_of(std::initializer_list<CognitoDeployment> deployments) {
  CognitoDeploymentTable table;
  // The key is taken from the entry itself, so the two cannot disagree; for a repeated host
  // emplace keeps the earlier entry.
  for (const auto& deployment : deployments) table.emplace(deployment.api_host, deployment);
  return table;
}

}  // namespace

const CognitoDeploymentTable DEPLOYMENTS_BY_API_HOST = table_of({
    make_deployment("test", build_settings::TEST_SYNC_API_URL, build_settings::TEST_USER_POOL_ID,
                    build_settings::TEST_APP_CLIENT_ID),
    make_deployment("prod", build_settings::DEFAULT_SYNC_API_URL, build_settings::PROD_USER_POOL_ID,
                    build_settings::PROD_APP_CLIENT_ID),
});

// Shares hosts and user pools with the standard table; only the names and app clients differ.
const CognitoDeploymentTable MOX_DEPLOYMENTS_BY_API_HOST = table_of({
    make_deployment("mox-prod", build_settings::DEFAULT_SYNC_API_URL, build_settings::PROD_USER_POOL_ID,
                    build_settings::MOX_PROD_APP_CLIENT_ID),
    make_deployment("mox-test", build_settings::TEST_SYNC_API_URL, build_settings::TEST_USER_POOL_ID,
                    build_settings::MOX_TEST_APP_CLIENT_ID),
});

std::string api_host_from_url(const std::string& api_url) {
  auto url = trim_trailing_slashes(api_url);
  auto colon = url.find(':');
  bool has_scheme = colon != std::string::npos && valid_scheme(std::string_view(url).substr(0, colon));
  std::string authority;
  // The two slashes are required: localhost:8080 passes as a scheme named localhost but has no
  // authority, so it is refused. With https the colon is at 5 and the authority starts at 8;
  // API.Example.com:8443/v1 after it yields api.example.com:8443.
  if (has_scheme && url.compare(colon + 1, 2, "//") == 0) {
    auto start = colon + 3;
    authority = url.substr(start, url.find_first_of("/?#", start) - start);
  }
  if (authority.empty()) throw TokenRefreshError("A valid API URL is required for Cognito deployment selection.");
  return to_lower(authority);
}

CognitoDeployment deployment_from_api_url(const std::string& api_url) {
  auto host = api_host_from_url(api_url);
  if (is_mox_build()) {
    if (auto found = MOX_DEPLOYMENTS_BY_API_HOST.find(host); found != MOX_DEPLOYMENTS_BY_API_HOST.end()) {
      return found->second;
    }
  }
  if (auto found = DEPLOYMENTS_BY_API_HOST.find(host); found != DEPLOYMENTS_BY_API_HOST.end()) return found->second;
  throw TokenRefreshError("No Cognito deployment is configured for API host " + host + ".");
}

// This and the two getters below select anew on each call, so they throw TokenRefreshError for an
// unknown host.
std::string app_client_id_from_api_url(const std::string& api_url) {
  return deployment_from_api_url(api_url).app_client_id;
}

std::string user_pool_id_from_api_url(const std::string& api_url) {
  return deployment_from_api_url(api_url).user_pool_id;
}

std::string token_endpoint_from_api_url(const std::string& api_url) {
  return deployment_from_api_url(api_url).token_endpoint();
}

namespace {

// What of a refused grant may be logged: the OAuth2 error fields, or the
// start of an error page.
nlohmann::json refresh_error_summary(const std::string& body) {
  auto parsed = parse_json_or_discarded(body);
  if (!parsed.is_object()) return {{"body", utf8_prefix(body, ERROR_BODY_LIMIT)}};
  nlohmann::json summary = nlohmann::json::object();
  // An answer without any of the three error fields gives an empty object, so unexpected fields
  // never reach the log.
  for (const char* key : {"error", "error_description", "error_uri"}) {
    if (parsed.contains(key)) summary[key] = parsed[key];
  }
  return summary;
}

std::vector<std::string> sorted_keys(const nlohmann::json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Missing, null, non-string and blank entries all read as empty, so one emptiness test covers
// them.
std::string text_entry(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? trim(found->get<std::string>()) : "";
}

nlohmann::json present_entry(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nlohmann::json("") : *found;
}

// A JWT audience may be one string or a list; in a list one match is enough, and an element that
// is not a string simply compares unequal.
bool is_audience(const nlohmann::json& aud, const std::string& client_id) {
  if (aud.is_string()) return aud.get_ref<const std::string&>() == client_id;
  if (!aud.is_array()) return false;
  return std::any_of(aud.begin(), aud.end(), [&](const auto& one) { return one == client_id; });
}

}  // namespace

bool is_pool_id_token(const std::string& token, const std::string& user_pool_id, const std::string& app_client_id) {
  auto text = trim(token);
  // Three segments mean exactly two dots. The count comes first so that front() is never called on
  // empty text.
  if (std::count(text.begin(), text.end(), '.') != 2 || text.front() == '.') return false;  // header.payload.signature
  auto claims = extract_jwt_payload(text);
  if (!claims.is_object()) return false;
  auto issuer = claims.value("iss", nlohmann::json());
  // The leading slash makes the whole last path part match: pool b_1 does not accept an issuer
  // ending in /ab_1.
  const std::string pool_suffix = "/" + user_pool_id;
  return issuer.is_string() && issuer.get_ref<const std::string&>().ends_with(pool_suffix) &&
         is_audience(claims.value("aud", nlohmann::json()), app_client_id) && claims.contains("exp") &&
         claims["exp"].is_number();
}

nlohmann::json refresh_tokens(const std::string& api_url, const std::string& refresh_token,
                              const std::string& app_client_id, int timeout_seconds, const Logger& logger) {
  auto deployment = deployment_from_api_url(api_url);
  auto token = trim(refresh_token);
  auto client_id = trim(app_client_id);
  // The client chosen here is also the expected audience further down, so a caller's own client
  // must be the one the token was issued to.
  if (client_id.empty()) client_id = deployment.app_client_id;
  if (token.empty()) throw TokenRefreshError("A refresh token is required for SSO token refresh.");

  logger.info("Cognito refresh request: deployment=%s endpoint=%s client_id=%s refresh_token=%s timeout=%s",
              deployment.name, deployment.token_endpoint(), client_id, token_diagnostics_text(token), timeout_seconds);
  HttpTimeouts timeouts{std::chrono::seconds(timeout_seconds), std::chrono::seconds(timeout_seconds)};
  auto response =
      http_post_form(deployment.token_endpoint(),
                     {{"grant_type", "refresh_token"}, {"client_id", client_id}, {"refresh_token", token}}, timeouts);
  if (response.status >= 400) {
    logger.error("Cognito refresh failed: deployment=%s status=%s payload=%s", deployment.name, response.status,
                 json_text(refresh_error_summary(response.body)));
    throw TokenRefreshError("SSO token refresh failed: " + response.status_text());
  }

  auto answer = parse_json_within(response.body);
  bool is_object = answer.is_object();
  auto empty = nlohmann::json::object();
  // JSON that is not an object is read as one without fields, so it ends in the missing id_token
  // error below instead of a JSON type error.
  const auto& fields = is_object ? answer : empty;
  logger.info(
      "Cognito refresh response: deployment=%s status=%s keys=%s id_token=%s access_token=%s "
      "refresh_token_present=%s expires_in=%s",
      deployment.name, response.status, json_text(nlohmann::json(sorted_keys(fields))),
      token_diagnostics_text(text_entry(fields, "id_token")),
      token_diagnostics_text(text_entry(fields, "access_token")), !text_entry(fields, "refresh_token").empty(),
      present_entry(fields, "expires_in"));
  if (text_entry(fields, "id_token").empty()) {
    throw TokenRefreshError("SSO token refresh response did not include id_token.");
  }
  // Kept tokens are sent with every request from now on: one that cannot be
  // this pool's would break the session until the next sign-in.
  if (!is_pool_id_token(text_entry(fields, "id_token"), deployment.user_pool_id, client_id)) {
    logger.error("Cognito refresh answered an id_token that is not a token of this user pool: deployment=%s",
                 deployment.name);
    throw TokenRefreshError("SSO token refresh response carried an id_token that is not a token of this user pool.");
  }
  return answer;
}

}  // namespace vyn_sync
