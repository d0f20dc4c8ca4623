// The mutations, all quiet: taking and releasing a resource lock, opening an
// upload session for a new project version and completing its multipart
// upload. A failure records `last_error`, logs one line and gives
// std::nullopt or false.
#include "vyn_sync/api/graphql/documents.hpp"
#include "vyn_sync/api/graphql/graphql_api_manager.hpp"
#include "vyn_sync/api/graphql/payload_mapping.hpp"
#include "vyn_sync/util/json_text.hpp"

namespace vyn_sync {

using graphql_mapping::object_of;

namespace {
// Sends the lock and version-upload mutations to the assets endpoint and reduces each answer to an
// object or a truth value. Every public method fetches the token, stops if it, the API URL or a
// required id is empty, and passes its variables with one of these text sets to the shared frame.
// _send_quiet_mutation sends and parses, and _mutation_object_result adds the check of the root
// field; the multipart completion does that check itself because its answer may be a scalar. The
// root_field of a set is the key looked up under "data", so it must match the field its document
// asks for.
const QuietOperationTexts CREATE_LOCK_TEXTS = {"createLock", "Lock creation failed with status ",
                                               "Create lock response returned empty data",
                                               "GraphQL createLock mutation returned no data: %s"};
const QuietOperationTexts DELETE_LOCK_TEXTS = {"deleteLock", "Lock deletion failed with status ",
                                               "Delete lock response returned empty data",
                                               "GraphQL deleteLock mutation returned no data: %s"};
const QuietOperationTexts CREATE_VERSION_TEXTS = {"createProjectVersion",
                                                  "Project version creation failed with status ",
                                                  "Create project version response returned empty data",
                                                  "GraphQL createProjectVersion mutation returned no data: %s"};
const QuietOperationTexts COMPLETE_UPLOAD_TEXTS = {
    "completeProjectVersionMultipartUpload", "Project version multipart completion failed with status ",
    "Complete project version multipart upload returned empty data",
    "GraphQL completeProjectVersionMultipartUpload mutation returned no data: %s"};

// The value's truth as the API's scalar answer means it.
bool truth_of(const nlohmann::json& value) {
  // The scalar tests must come before the final empty() test, because nlohmann's empty() is false
  // for every boolean, number and string, so a plain false would otherwise count as true.
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  // Any non-empty text is true, even "false" or "0".
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  // What remains is null or a container: null, [] and {} are false, a filled list or object is
  // true.
  return !value.empty();
}
}  // namespace

std::optional<nlohmann::json> GraphQLManager::_send_quiet_mutation(const QuietOperationTexts& texts,
                                                                   const std::string& token,
                                                                   const std::string& document,
                                                                   const nlohmann::ordered_json& variables) {
  auto response = _send_graphql_request(ASSETS_GRAPHQL_PATH, document, token, variables);
  if (response.status >= 400) {
    // The status is appended directly, which is why the texts end in a space: a 409 on createLock
    // gives "Lock creation failed with status 409".
    _record_quiet_failure(texts.status_message + std::to_string(response.status));
    return std::nullopt;
  }
  // std::nullopt stands for an error status alone; a body that is nested too deeply leaves as a
  // JsonTooDeep exception, which nothing in this file catches.
  return parse_json_within(response.body, MAX_ANSWER_DEPTH);
}

std::optional<nlohmann::json> GraphQLManager::_mutation_object_result(const QuietOperationTexts& texts,
                                                                      const std::string& token,
                                                                      const std::string& document,
                                                                      const nlohmann::ordered_json& variables) {
  auto payload = _send_quiet_mutation(texts, token, document, variables);
  if (!payload) return std::nullopt;
  auto result = graphql_mapping::map_of(object_of(*payload, "data"), texts.root_field);
  // A status below 400 is not yet success: {"data": {"createLock": null}, "errors": [...]} ends
  // here, and so does an empty object. The payload is passed on whole so that its errors text can
  // become the message.
  if (!result || result->empty()) {
    _record_quiet_no_data(*payload, texts);
    return std::nullopt;
  }
  return result;
}

std::optional<nlohmann::json> GraphQLManager::create_lock(const std::string& resource_id, const std::string& service,
                                                          const std::string& message,
                                                          std::optional<std::int64_t> object_version,
                                                          const std::string& resource_type) {
  // This may log in over the network when no token is held, and it runs before the arguments are
  // checked.
  auto token = get_access_token();
  if (token.empty() || api_url_.empty() || resource_id.empty()) return std::nullopt;
  nlohmann::ordered_json lock = {
      {"resourceId", resource_id}, {"resourceType", resource_type}, {"service", service}, {"message", message}};
  // Tests whether a version was given, not its value: version 0 is sent, while without one the key
  // is left out instead of being sent as null.
  if (object_version) lock["objectVersion"] = *object_version;
  return _mutation_object_result(CREATE_LOCK_TEXTS, token, graphql_documents::create_lock(),
                                 nlohmann::ordered_json{{"lock", lock}});
}

std::optional<nlohmann::json> GraphQLManager::delete_lock(const std::string& resource_id,
                                                          const std::string& resource_type) {
  auto token = get_access_token();
  if (token.empty() || api_url_.empty() || resource_id.empty()) return std::nullopt;
  // The lock is addressed by resource type and id together, so the type must be the one it was
  // created with; both methods default to "PROJECT".
  return _mutation_object_result(DELETE_LOCK_TEXTS, token, graphql_documents::delete_lock(),
                                 {{"resourceType", resource_type}, {"resourceId", resource_id}});
}

std::optional<nlohmann::json> GraphQLManager::create_project_version(const std::string& project_id,
                                                                     const CreateProjectVersionInput& project_version) {
  auto token = get_access_token();
  if (token.empty() || api_url_.empty() || project_id.empty()) return std::nullopt;
  // to_graphql_input() supplies the nested input object and is called after the checks above have
  // passed.
  return _mutation_object_result(CREATE_VERSION_TEXTS, token, graphql_documents::create_project_version(),
                                 {{"projectId", project_id}, {"projectVersion", project_version.to_graphql_input()}});
}

bool GraphQLManager::complete_project_version_multipart_upload(
    const std::string& project_id, const std::string& version_id, const std::string& upload_id,
    const CompleteMultipartUploadInput& complete_upload_input) {
  auto token = get_access_token();
  if (token.empty() || api_url_.empty() || project_id.empty() || version_id.empty() || upload_id.empty()) return false;
  const auto& texts = COMPLETE_UPLOAD_TEXTS;
  // Uses the sending step directly, since _mutation_object_result is made for object answers and
  // this root field may be a plain true or false.
  auto payload = _send_quiet_mutation(texts, token, graphql_documents::complete_project_version_multipart_upload(),
                                      {{"projectId", project_id},
                                       {"versionId", version_id},
                                       {"uploadId", upload_id},
                                       {"completeUploadInput", complete_upload_input.to_graphql_input()}});
  if (!payload) return false;
  // Kept in a named variable because `result` is an iterator into it and is still read in the last
  // line.
  auto data = object_of(*payload, "data");
  auto result = data.find(texts.root_field);
  // Null or absent means no data and is recorded; an explicit false is an answer, so it skips this
  // block and is returned as false without a message.
  if (result == data.end() || result->is_null()) {
    // The whole answer is the best explanation when it carries no errors.
    auto message = graphql_mapping::errors_text(*payload).value_or(json_text(_sanitize_graphql_value(*payload)));
    // value_or replaces a missing errors text but not an empty one, so an empty message still
    // needs this fallback.
    _set_last_error(message.empty() ? texts.empty_data_message : message);
    logger_.error(texts.no_data_log, last_error());
    return false;
  }
  return truth_of(*result);
}

}  // namespace vyn_sync
