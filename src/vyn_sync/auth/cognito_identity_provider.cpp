/*
 * Calls operations of the Cognito identity provider as JSON over HTTP POST and turns error answers
 * into CognitoServiceError. The endpoint comes from the environment or the region and is handed to
 * the client, which sends each operation's name in a header rather than in the URL. Error details
 * are taken from the body first, then from the response header and status text.
 */
#include "vyn_sync/auth/cognito_identity_provider.hpp"

#include "vyn_sync/http/http_client.hpp"
#include "vyn_sync/platform/default_layout.hpp"
#include "vyn_sync/util/json_parse.hpp"
#include "vyn_sync/util/release_version.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

constexpr const char* TARGET_PREFIX = "AWSCognitoIdentityProviderService.";
constexpr const char* CONTENT_TYPE = "application/x-amz-json-1.1";

// An unset variable and one holding only white space both give "".
std::string env_text(const char* name) { return trim(platform::get_env(name).value_or("")); }

// "com.amazonaws...#NotAuthorizedException" or "NotAuthorizedException:http://..."
// -> "NotAuthorizedException".
std::string bare_error_code(std::string code) {
  if (auto hash = code.rfind('#'); hash != std::string::npos) code = code.substr(hash + 1);
  if (auto colon = code.find(':'); colon != std::string::npos) code = code.substr(0, colon);
  return trim(code);
}

// The order of `keys` is the order of preference; a key whose value is not a string is passed
// over.
std::string text_field(const nlohmann::json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto found = object.find(key);
    if (found != object.end() && found->is_string()) return found->get<std::string>();
  }
  return "";
}

}  // namespace

CognitoServiceError cognito_service_error(const HttpResponse& response) {
  auto body = parse_json_or_discarded(response.body);
  // An empty, non-JSON or non-object body becomes {}, so the lookups below find nothing and the
  // header and status text step in.
  if (!body.is_object()) body = nlohmann::json::object();
  auto code = text_field(body, {"__type", "code", "Code"});
  if (code.empty()) code = response.header("x-amzn-ErrorType").value_or("");
  auto message = text_field(body, {"message", "Message"});
  if (message.empty()) message = response.status_text();
  return CognitoServiceError(bare_error_code(code), message, response.status);
}

CognitoServiceError::CognitoServiceError(std::string code, std::string message, long http_status)
    : std::runtime_error(code.empty() ? message : code + ": " + message),
      code_(std::move(code)),
      message_(std::move(message)),
      http_status_(http_status) {}

std::string cognito_identity_provider_endpoint(const std::string& region) {
  for (const char* variable : {"AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER", "AWS_ENDPOINT_URL"}) {
    if (auto endpoint = env_text(variable); !endpoint.empty()) return endpoint;
  }
  return "https://cognito-idp." + region + ".amazonaws.com";
}

CognitoIdentityProviderClient::CognitoIdentityProviderClient(std::string endpoint, HttpTimeouts timeouts)
    : endpoint_(std::move(endpoint)), timeouts_(timeouts) {}

nlohmann::json CognitoIdentityProviderClient::call(const std::string& operation, const nlohmann::json& request) {
  HttpHeaders headers{{"X-Amz-Target", TARGET_PREFIX + operation}, {"User-Agent", "sync-client/" + release_version()}};
  auto response = http_post_json(endpoint_, request, headers, CONTENT_TYPE, timeouts_);
  // Redirect statuses count as failures too, so only answers below 300 reach the parser.
  if (response.status >= 300) throw cognito_service_error(response);
  // An empty body is read as {}, because empty text is not valid JSON.
  return parse_json_within(response.body.empty() ? "{}" : response.body);
}

}  // namespace vyn_sync
