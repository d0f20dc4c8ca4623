// The manager's own login: the GraphQL login mutation on the public
// identity endpoint with the stored user name and password.
#include <algorithm>

#include "vyn_sync/api/graphql/documents.hpp"
#include "vyn_sync/api/graphql/graphql_api_manager.hpp"
#include "vyn_sync/api/graphql/payload_mapping.hpp"
#include "vyn_sync/api/graphql/secret_text.hpp"
#include "vyn_sync/util/json_parse.hpp"
#include "vyn_sync/util/json_text.hpp"

namespace vyn_sync {

namespace {

using graphql_mapping::list_of;
using graphql_mapping::object_of;

nlohmann::json login_request_for_log(const nlohmann::ordered_json& body) {
  nlohmann::json logged = body;
  auto& password = logged["variables"]["input"]["password"];
  if (password.is_string() && !password.get<std::string>().empty()) password = "<redacted>";
  return logged;
}

nlohmann::json value_or(const nlohmann::json& object, const char* key, nlohmann::json fallback) {
  auto found = object.find(key);
  return found == object.end() ? fallback : *found;
}

// What a login answer without a token says about why: the keys and the
// (sanitised) content of "loginUser", and the errors in a fixed shape.
nlohmann::json challenge_details(const nlohmann::json& payload) {
  auto login_user = graphql_mapping::map_of(object_of(payload, "data"), "loginUser");
  auto keys = nlohmann::json::array();
  if (login_user) {
    for (const auto& item : login_user->items()) keys.push_back(item.key());
  }
  auto errors = nlohmann::json::array();
  for (const auto& error : list_of(payload, "errors")) {
    if (!error.is_object()) {
      errors.push_back({{"raw", error}});
      continue;
    }
    errors.push_back({{"message", value_or(error, "message", "")},
                      {"path", value_or(error, "path", nlohmann::json::array())},
                      {"extensions", value_or(error, "extensions", nlohmann::json::object())}});
  }
  return {{"loginUser_keys", keys},  // object keys come sorted
          {"loginUser", login_user ? GraphQLManager::_sanitize_graphql_value(*login_user) : nlohmann::json::object()},
          {"errors", errors}};
}

// A refused login's body for the log: without the password, and through the
// sanitiser like every other answer (a text body is one text value to it).
std::string refused_login_body(const std::string& body, const std::string& password) {
  auto scrubbed = body_without_secret(body, password);
  auto parsed = parse_json_or_discarded(scrubbed);
  if (parsed.is_discarded()) return GraphQLManager::_sanitize_graphql_value(scrubbed).get<std::string>();
  return json_text(json_without_secret(GraphQLManager::_sanitize_graphql_value(parsed), password));
}

}  // namespace

std::string GraphQLManager::get_access_token() {
  if (access_token().empty()) authenticate();
  return access_token();
}

bool GraphQLManager::authenticate() {
  if (username_.empty() || password_.empty() || api_url_.empty()) {
    logger_.warning("GraphQL authentication skipped due to missing credentials or api_url");
    return false;
  }
  logger_.info("Authenticating against Sync GraphQL");
  nlohmann::ordered_json body = {{"query", graphql_documents::login_user()},
                                 {"variables", {{"input", {{"username", username_}, {"password", password_}}}}}};
  logger_.info("GraphQL authentication request payload: %s", json_text(login_request_for_log(body), 2));

  auto response = _post_login(body);
  if (response.status >= 400) {
    _set_access_token("");
    auto message = "Authentication failed with status " + std::to_string(response.status);
    _set_last_error(message);
    logger_.error("%s", message);
    // A refusal may quote the request (a validation error echoes the
    // variables), so every logged answer is scrubbed of the password too.
    logger_.error("GraphQL authentication HTTP failure body: %s", refused_login_body(response.body, password_));
    return false;
  }

  auto payload = _login_answer(response);
  if (!payload) return false;
  logger_.info("GraphQL authentication raw response payload: %s",
               _payload_log_text(json_without_secret(*payload, password_), 2));
  auto token = graphql_mapping::text_of(object_of(object_of(*payload, "data"), "loginUser"), "idToken");
  _set_access_token(token);
  if (token.empty()) {
    _record_login_without_token(*payload);
    return false;
  }
  logger_.info("GraphQL authentication succeeded");
  return true;
}

std::optional<nlohmann::json> GraphQLManager::_login_answer(const HttpResponse& response) {
  std::string refusal;
  if (response.body_over_limit) {
    refusal = "Authentication response is larger than " + std::to_string(MAX_ANSWER_BYTES) + " bytes";
  } else {
    try {
      return parse_json_within(response.body, MAX_ANSWER_DEPTH);
    } catch (const JsonTooDeep&) {
      refusal = "Authentication response is nested deeper than " + std::to_string(MAX_ANSWER_DEPTH) + " levels";
    }
  }
  _set_access_token("");
  _set_last_error(refusal);
  logger_.error("%s", refusal);
  return std::nullopt;
}

HttpResponse GraphQLManager::_post_login(const nlohmann::ordered_json& body) {
  return _post_json(PUBLIC_GRAPHQL_PATH, {{"Content-Type", "application/json"}}, body,
                    "graphql_authentication_failure");
}

void GraphQLManager::_record_login_without_token(const nlohmann::json& payload) {
  auto message = graphql_mapping::errors_text(payload).value_or("Authentication response missing token");
  _set_last_error(message);
  logger_.error("GraphQL authentication did not return a token: %s", without_secret(message, password_));
  logger_.error("GraphQL authentication extracted challenge details: %s",
                json_text(json_without_secret(challenge_details(payload), password_), 2));
}

}  // namespace vyn_sync
