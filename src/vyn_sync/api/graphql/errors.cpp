// The error routines the operations share: each records its message as
// `last_error`, writes one error line and (for the raising operations)
// throws GraphQLRequestError; and the start-of-operation log lines.
#include "vyn_sync/api/graphql/graphql_api_manager.hpp"
#include "vyn_sync/api/graphql/payload_mapping.hpp"
#include "vyn_sync/auth/token_diagnostics.hpp"
#include "vyn_sync/util/json_text.hpp"

namespace vyn_sync {

namespace {
// Turns an unusable GraphQL answer into a recorded message, an error line and, in the raising
// routines, a GraphQLRequestError with the same text. A parsed payload passes through
// _graphql_data_or_raise, which picks out "data", and then _graphql_items_or_raise, which picks
// the list under one field; both hand back references instead of copies. Each failure path sets
// last_error before it logs and throws, so the message is already held when a caller catches the
// exception. A "data" of null or {} counts as missing, while {"x": null} passes and is left to the
// field lookup.
bool is_missing_data(const nlohmann::json& data) { return data.is_null() || (data.is_object() && data.empty()); }

// The shared static null gives the function something to refer to when the payload is no object or
// has no "data"; a reference to a local value would dangle. is_missing_data treats that null as
// missing.
const nlohmann::json& data_of(const nlohmann::json& payload) {
  static const nlohmann::json missing;
  if (!payload.is_object()) return missing;
  auto found = payload.find("data");
  return found == payload.end() ? missing : *found;
}
}  // namespace

void GraphQLManager::_raise_graphql_unavailable(const std::string& endpoint, const std::string& operation,
                                                const std::string& message, const std::string& project_id) {
  _set_last_error(message);
  logger_.error(
      "GraphQL operation unavailable: deployment=%s api_url=%s endpoint=%s operation=%s project_id=%s reason=%s",
      _deployment_name(), api_url_, endpoint, operation, project_id, message);
  throw GraphQLRequestError(message);
}

void GraphQLManager::_raise_graphql_http_failure(const std::string& endpoint, const std::string& operation,
                                                 long status_code, const std::string& message,
                                                 const std::string& project_id) {
  _set_last_error(message);
  logger_.error("GraphQL operation failed: deployment=%s api_url=%s endpoint=%s operation=%s project_id=%s status=%s",
                _deployment_name(), api_url_, endpoint, operation, project_id, status_code);
  throw GraphQLRequestError(message);
}

const nlohmann::json& GraphQLManager::_graphql_data_or_raise(const nlohmann::json& payload, const std::string& endpoint,
                                                             const std::string& operation, const std::string& message,
                                                             const std::string& project_id) {
  const auto& data = data_of(payload);
  // Data wins over errors: an answer with a filled "data" and an "errors" list beside it is
  // returned here without the errors being looked at.
  if (!is_missing_data(data)) return data;
  // The server's own errors text is preferred; the caller's message serves when errors_text finds
  // none.
  auto reported = graphql_mapping::errors_text(payload).value_or(message);
  _set_last_error(reported);
  logger_.error(
      "GraphQL operation returned no data: deployment=%s api_url=%s endpoint=%s operation=%s project_id=%s errors=%s",
      _deployment_name(), api_url_, endpoint, operation, project_id, reported);
  throw GraphQLRequestError(reported);
}

const nlohmann::json& GraphQLManager::_graphql_items_or_raise(const nlohmann::json& data, const nlohmann::json& payload,
                                                              const std::string& field_name,
                                                              const std::string& endpoint, const std::string& operation,
                                                              const std::string& missing_field_message,
                                                              const std::string& missing_items_message,
                                                              const std::string& project_id) {
  const auto* field = graphql_mapping::object_field(data, field_name);
  // The raise routine is declared noreturn and must go on throwing on every path, because the code
  // below dereferences `field` without a further check.
  if (!field) _raise_malformed_graphql_payload(endpoint, operation, missing_field_message, payload, project_id);
  auto items = field->find("items");
  // The end test must come first, since an end iterator may not be dereferenced. An empty array is
  // a valid answer and is returned as such; a null or an object under "items" is malformed.
  if (items == field->end() || !items->is_array()) {
    _raise_malformed_graphql_payload(endpoint, operation, missing_items_message, payload, project_id);
  }
  return *items;
}

void GraphQLManager::_raise_malformed_graphql_payload(const std::string& endpoint, const std::string& operation,
                                                      const std::string& message, const nlohmann::json& payload,
                                                      const std::string& project_id) {
  _set_last_error(message);
  // The payload goes into the log line through _payload_log_text, which redacts and shortens it;
  // last_error and the exception carry the message alone.
  logger_.error(
      "GraphQL operation returned malformed payload: deployment=%s api_url=%s endpoint=%s operation=%s "
      "project_id=%s payload=%s",
      _deployment_name(), api_url_, endpoint, operation, project_id, _payload_log_text(payload));
  throw GraphQLRequestError(message);
}

void GraphQLManager::_log_graphql_operation(const std::string& operation, const std::string& endpoint,
                                            const nlohmann::ordered_json& variables) const {
  // Leaves early without a logger, which spares reading the token and building its diagnostics, as
  // arguments are evaluated before the call.
  if (!logger_.get()) return;
  logger_.info("GraphQL operation starting: deployment=%s api_url=%s endpoint=%s operation=%s variables=%s",
               _deployment_name(), api_url_, endpoint, operation,
               variables.is_null() ? nlohmann::ordered_json::object() : variables);
  // access_token() just reads the held token; get_access_token() could start a login from inside a
  // log routine.
  logger_.info("GraphQL request token diagnostics: operation=%s token=%s", operation,
               token_diagnostics(access_token()));
}

void GraphQLManager::_record_quiet_failure(const std::string& message) {
  _set_last_error(message);
  // The message is passed as an argument, not as the format, so a percent sign in it is not read
  // as a placeholder.
  logger_.error("%s", message);
}

void GraphQLManager::_record_quiet_no_data(const nlohmann::json& payload, const QuietOperationTexts& texts) {
  // Same choice of text as in _graphql_data_or_raise, but control returns to the caller, which has
  // to give its own failure value.
  auto reported = graphql_mapping::errors_text(payload).value_or(texts.empty_data_message);
  _set_last_error(reported);
  logger_.error(texts.no_data_log, reported);
}

}  // namespace vyn_sync
