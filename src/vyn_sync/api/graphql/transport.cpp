// Sending GraphQL requests: the POST with its bearer token, the one re-login
// and resend after 401/403, the request and response log lines, the manager's
// guarded state and the deployment label.
#include <algorithm>
#include <regex>

#include "vyn_sync/api/graphql/graphql_api_manager.hpp"
#include "vyn_sync/auth/cognito_tokens.hpp"
#include "vyn_sync/auth/token_diagnostics.hpp"
#include "vyn_sync/http/tls_diagnostics.hpp"
#include "vyn_sync/util/json_text.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

// How much of an answer that is not JSON reaches the log.
constexpr size_t NON_JSON_BODY_LOG_CHARACTERS = 2000;

// Used for log lines only: "query ReadAll(...)" gives "ReadAll", and a bare "{ ... }" gives
// "anonymous".
std::string graphql_operation_name(const std::string& query) {
  static const std::regex OPERATION(R"(\b(?:query|mutation)\s+(\w+))");
  std::smatch match;
  return std::regex_search(query, match, OPERATION) ? match[1].str() : "anonymous";
}

// Puts a query written over several lines on one log line: "query {\n  a\n}" becomes "query { a
// }".
std::string collapse_white_space(const std::string& text) {
  static const std::regex WHITE_SPACE(R"(\s+)");
  return trim(std::regex_replace(text, WHITE_SPACE, " "));
}

bool is_auth_failure(long status) {
  const auto& codes = GraphQLManager::AUTH_FAILURE_CODES;
  return std::find(codes.begin(), codes.end(), status) != codes.end();
}

}  // namespace

// Logs in at once only when no token, or an empty one, was passed in. Trailing slashes are trimmed
// because requests append the endpoint directly to `api_url_`.
GraphQLManager::GraphQLManager(std::string username, std::string password,
                               const std::optional<std::string>& access_token, std::string api_url,
                               std::optional<Logger> logger)
    : username_(std::move(username)),
      password_(std::move(password)),
      api_url_(trim_trailing_slashes(api_url)),
      logger_(std::move(logger)),
      access_token_(access_token.value_or("")) {
  // `this->` is needed because the parameter `access_token` hides the method of the same name.
  if (this->access_token().empty()) authenticate();
}

// Returns a copy made under the lock, so the caller's text stays unchanged when another thread
// replaces the token.
std::string GraphQLManager::access_token() const {
  std::lock_guard lock(state_mutex_);
  return access_token_;
}

std::string GraphQLManager::last_error() const {
  std::lock_guard lock(state_mutex_);
  return last_error_;
}

void GraphQLManager::set_token_renewer(TokenRenewer renewer) {
  std::lock_guard lock(state_mutex_);
  token_renewer_ = std::move(renewer);
}

// Gives the new token, or "" when no renewer is set or it has none to offer. Only a non-empty
// token is stored, so a failed renewal does not overwrite the current state.
std::string GraphQLManager::_renewed_token() {
  TokenRenewer renewer;
  {
    // The callback is copied under the lock and called after its release. It may take long, and
    // readers of the token or the last error should not wait for it; _set_access_token also takes
    // this same lock.
    std::lock_guard lock(state_mutex_);
    renewer = token_renewer_;
  }
  if (!renewer) return "";
  auto token = renewer();
  if (!token.empty()) _set_access_token(token);
  return token;
}

void GraphQLManager::_set_access_token(const std::string& token) {
  std::lock_guard lock(state_mutex_);
  access_token_ = token;
}

void GraphQLManager::_set_last_error(const std::string& message) {
  std::lock_guard lock(state_mutex_);
  last_error_ = message;
}

// A label for log lines that does not let TokenRefreshError escape: the deployment's name,
// "unknown:" plus the host when the URL has a host but no known deployment, or "unknown" when not
// even the host can be read.
std::string GraphQLManager::_deployment_name() const {
  std::string host;
  try {
    host = api_host_from_url(api_url_);
  } catch (const TokenRefreshError&) {
    return "unknown";
  }
  try {
    return deployment_from_api_url(api_url_).name;
  } catch (const TokenRefreshError&) {
    return "unknown:" + host;
  }
}

// Returns the answer whatever its HTTP status, so callers must check that themselves. Transport
// failures and answers beyond the size or depth bounds leave as exceptions.
HttpResponse GraphQLManager::_send_graphql_request(const std::string& endpoint, const std::string& query,
                                                   const std::string& token, const nlohmann::ordered_json& variables) {
  auto operation = graphql_operation_name(query);
  _log_graphql_request(endpoint, operation, query, variables, token);
  auto response = _post_graphql(endpoint, query, token, variables);
  if (is_auth_failure(response.status)) {
    // At most one resend takes place: a second auth failure is returned as it is. Without a fresh
    // token the first response is kept.
    if (auto retried = _retry_graphql_after_auth_failure(endpoint, query, variables, response.status)) {
      response = std::move(*retried);
    }
  }
  // Must run even without a logger, since this call also enforces the size and depth bounds. It
  // checks the final response, after a possible resend.
  auto logged = _bounded_answer_for_log(endpoint, operation, response);
  _log_graphql_http_response(endpoint, operation, response, logged);
  return response;
}

HttpResponse GraphQLManager::_post_graphql(const std::string& endpoint, const std::string& query,
                                           const std::string& token, const nlohmann::ordered_json& variables) {
  nlohmann::ordered_json body = {{"query", query},
                                 {"variables", variables.is_null() ? nlohmann::ordered_json::object() : variables}};
  return _post_json(endpoint, {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}}, body,
                    "graphql_request_failure");
}

// Shared POST step; `failure_event` names the event under which a transport failure is logged
// before the exception goes on to the caller.
HttpResponse GraphQLManager::_post_json(const std::string& endpoint, const HttpHeaders& headers,
                                        const nlohmann::ordered_json& body, const char* failure_event) {
  try {
    return session_.post(api_url_ + endpoint, headers,
                         body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         {REQUEST_TIMEOUT, REQUEST_TIMEOUT}, MAX_ANSWER_BYTES);
  } catch (const HttpTransportError&) {
    log_tls_runtime_diagnostics(logger_.get(), failure_event, tls_error_from_current_exception(),
                                HttpSession::verify_setting());
    throw;
  }
}

// Tries the renewer first and falls back to get_access_token; std::nullopt means neither gave a
// token and nothing was resent.
std::optional<HttpResponse> GraphQLManager::_retry_graphql_after_auth_failure(const std::string& endpoint,
                                                                              const std::string& query,
                                                                              const nlohmann::ordered_json& variables,
                                                                              long status_code) {
  logger_.warning("GraphQL request received auth failure status %s, retrying with fresh token", status_code);
  // The rejected token is dropped for good: if neither a renewed token nor
  // the login gives one, the next operation tries to log in again.
  _set_access_token("");
  auto token = _renewed_token();
  if (token.empty()) token = get_access_token();
  if (token.empty()) return std::nullopt;
  _log_graphql_request(endpoint, "authentication_retry", query, variables, token);
  try {
    return _post_graphql(endpoint, query, token, variables);
  } catch (const HttpTransportError&) {
    // _post_json has already logged this failure as "graphql_request_failure"; the second entry
    // marks it as belonging to the resend.
    log_tls_runtime_diagnostics(logger_.get(), "graphql_retry_failure", tls_error_from_current_exception(),
                                HttpSession::verify_setting());
    throw;
  }
}

void GraphQLManager::_log_graphql_request(const std::string& endpoint, const std::string& operation,
                                          const std::string& query, const nlohmann::ordered_json& variables,
                                          const std::string& token) const {
  // Leaves early so that copying, sanitising and formatting the variables costs nothing when there
  // is no log.
  if (!logger_.get()) return;
  nlohmann::json logged_variables = variables.is_null() ? nlohmann::json::object() : nlohmann::json(variables);
  logger_.info("GraphQL request: deployment=%s api_url=%s endpoint=%s operation=%s query=%s variables=%s token=%s",
               _deployment_name(), api_url_, endpoint, operation, collapse_white_space(query),
               json_text(_sanitize_graphql_value(logged_variables)), token_diagnostics(token));
}

// Builds the value for the response log line and, on the way, refuses answers that are too large
// or too deep by throwing GraphQLRequestError. A body that is not JSON is no error here: it yields
// a "non_json_body" entry holding its beginning.
nlohmann::json GraphQLManager::_bounded_answer_for_log(const std::string& endpoint, const std::string& operation,
                                                       const HttpResponse& response) {
  if (response.body_over_limit) {
    _refuse_answer(endpoint, operation, response,
                   "GraphQL answer is larger than " + std::to_string(MAX_ANSWER_BYTES) + " bytes");
  }
  const auto too_deep = "GraphQL answer is nested deeper than " + std::to_string(MAX_ANSWER_DEPTH) + " levels";
  // Without a log only the bound is checked, without building the value.
  if (!logger_.get() || response.body.size() > MAX_LOGGED_ANSWER_BYTES) {
    auto shape = json_shape(response.body, MAX_ANSWER_DEPTH);
    if (shape.too_deep) _refuse_answer(endpoint, operation, response, too_deep);
    if (!shape.is_json) return {{"non_json_body", utf8_prefix(response.body, NON_JSON_BODY_LOG_CHARACTERS)}};
    return {{"summary", {{"bytes", response.body.size()}, {"list_lengths", shape.list_lengths}}}};
  }
  try {
    return _sanitize_graphql_value(parse_json_within(response.body, MAX_ANSWER_DEPTH));
  } catch (const JsonTooDeep&) {
    // _refuse_answer always throws, so no return value is needed after it.
    _refuse_answer(endpoint, operation, response, too_deep);
  } catch (const nlohmann::json::exception&) {
    return {{"non_json_body", utf8_prefix(response.body, NON_JSON_BODY_LOG_CHARACTERS)}};
  }
}

// The limit applies to the finished text, after redaction and indentation. A cut text ends with
// its full size, so a reader can tell how much is left out.
std::string GraphQLManager::_payload_log_text(const nlohmann::json& payload, int indent) {
  auto text = json_text(_sanitize_graphql_value(payload), indent);
  if (text.size() <= MAX_LOGGED_ANSWER_BYTES) return text;
  return utf8_prefix(text, MAX_LOGGED_ANSWER_BYTES) + "... (" + std::to_string(text.size()) + " bytes in all)";
}

// Never returns normally. The message is stored as the last error before the throw, so
// last_error() still gives it after the exception has been handled.
void GraphQLManager::_refuse_answer(const std::string& endpoint, const std::string& operation,
                                    const HttpResponse& response, const std::string& message) {
  _set_last_error(message);
  logger_.error(
      "GraphQL answer refused: deployment=%s api_url=%s endpoint=%s operation=%s status=%s received_bytes=%s "
      "reason=%s",
      _deployment_name(), api_url_, endpoint, operation, response.status, response.body.size(), message);
  throw GraphQLRequestError(message);
}

void GraphQLManager::_log_graphql_http_response(const std::string& endpoint, const std::string& operation,
                                                const HttpResponse& response, const nlohmann::json& logged) const {
  // Without a logger the value built by _bounded_answer_for_log is simply dropped; its checks have
  // already run.
  if (!logger_.get()) return;
  logger_.info("GraphQL response: deployment=%s api_url=%s endpoint=%s operation=%s status=%s payload=%s",
               _deployment_name(), api_url_, endpoint, operation, response.status, json_text(logged));
}

}  // namespace vyn_sync
