// The read operations: projects, user and resource groups, the tenant's
// vendors and IDEs, the versions of a project and versions created after a
// time. Projects and versions of one project raise; the others are quiet.
#include "vyn_sync/api/graphql/documents.hpp"
#include "vyn_sync/api/graphql/graphql_api_manager.hpp"
#include "vyn_sync/api/graphql/payload_mapping.hpp"

namespace vyn_sync {

using graphql_mapping::list_of;
using graphql_mapping::object_of;

// What a quiet query sends and how its failures read.
struct GraphQLManager::GraphQLCall {
  // Not owned: the text it points to must outlive the call. The callers in this file pass the path
  // constants.
  const char* endpoint;
  std::string document;
  nlohmann::ordered_json variables;
  // Filled by position in the callers below: the root field, the message the status number is
  // appended to, the empty-data message, and a log format with one %s. Swapping two of them still
  // compiles.
  QuietOperationTexts texts;
};

namespace {
// Builds the variables both group queries share. The default page applies only as a whole: a
// caller's {"page": 2} is sent exactly so, with no pageSize merged in.
nlohmann::ordered_json group_variables(const std::optional<nlohmann::json>& group_filter,
                                       const std::optional<nlohmann::json>& pagination) {
  nlohmann::ordered_json variables = nlohmann::ordered_json::object();
  bool default_page = !pagination || pagination->is_null() || pagination->empty();
  variables["pagination"] =
      default_page ? nlohmann::ordered_json{{"page", 1}, {"pageSize", GraphQLManager::DEFAULT_GROUP_PAGE_SIZE}}
                   : nlohmann::ordered_json(*pagination);
  // Without a filter the key is left out rather than sent as null. A filter that is present goes
  // unchanged, even an empty object.
  if (group_filter) variables["filter"] = *group_filter;
  return variables;
}

// The message must end in a space, since the number is appended directly: "Group fetch failed with
// status " and 503 give "Group fetch failed with status 503".
std::string status_text(const char* message, long status) { return message + std::to_string(status); }
}  // namespace

std::vector<ProjectData> GraphQLManager::get_all_projects(const std::optional<std::string>& updated_timestamp) {
  // Drops the text of an earlier failure. The other reads here do not do this themselves, so after
  // one of them succeeds last_error() may still hold an old message.
  _set_last_error("");
  auto token = get_access_token();
  const std::string operation = "readAllProjects";
  const std::string endpoint = ASSETS_GRAPHQL_PATH;
  // The raising helper must not return: nothing below checks the token or the URL again.
  if (token.empty() || api_url_.empty()) {
    _raise_graphql_unavailable(endpoint, operation, "Project fetch skipped because API URL or token is missing");
  }
  auto variables = nlohmann::ordered_json::object();
  if (updated_timestamp && !updated_timestamp->empty()) {
    // The doubled braces matter: {{"gt", T}} builds the object {"gt": T}, while {"gt", T} would
    // build a two-element array. The filter sent is {"updateTimestamp": {"gt": T}}.
    variables["filter"] = {{"updateTimestamp", {{"gt", *updated_timestamp}}}};
  }
  _log_graphql_operation(operation, endpoint, variables);
  auto response = _send_graphql_request(endpoint, graphql_documents::read_all_projects(), token, variables);
  // The status is checked before the body is parsed, because an error answer need not be JSON.
  // Parsing first would turn an HTTP failure into a parse_error instead of a GraphQLRequestError.
  if (response.status >= 400) {
    _raise_graphql_http_failure(endpoint, operation, response.status,
                                status_text("Project fetch failed with status ", response.status));
  }
  auto payload = parse_json_within(response.body, MAX_ANSWER_DEPTH);
  // data and items are bound by reference, so payload has to stay a named local that lives until
  // the loop below has read the items.
  const auto& data = _graphql_data_or_raise(payload, endpoint, operation, "Project response returned empty data");
  const auto& items =
      _graphql_items_or_raise(data, payload, "readAllProjects", endpoint, operation,
                              "Project response missing readAllProjects data", "Project response missing items list");
  std::vector<ProjectData> projects;
  // Each item gives one project, in answer order. Nothing is skipped here, unlike with versions.
  for (const auto& item : items) projects.push_back(graphql_mapping::project_from_item(item));
  logger_.info("Fetched %s projects from sync API: deployment=%s api_url=%s", projects.size(), _deployment_name(),
               api_url_);
  return projects;
}

// Only describes the request; the token check, the sending and the mapping are done in
// _fetch_groups, which the resource groups share.
std::vector<Group> GraphQLManager::get_all_groups(const std::optional<nlohmann::json>& group_filter,
                                                  const std::optional<nlohmann::json>& pagination) {
  return _fetch_groups({IDENTITY_GRAPHQL_PATH,
                        graphql_documents::read_all_user_groups(GROUP_QUERY_DEPTH),
                        group_variables(group_filter, pagination),
                        {"readAllUserGroups", "Group fetch failed with status ", "Group response returned empty data",
                         "GraphQL group query returned no data: %s"}});
}

std::vector<Group> GraphQLManager::get_all_resource_groups(const std::optional<nlohmann::json>& group_filter,
                                                           std::optional<bool> is_root,
                                                           const std::optional<nlohmann::json>& pagination) {
  auto variables = group_variables(group_filter, pagination);
  // true and false are both sent. std::nullopt leaves isRoot out, so the query then makes no
  // choice between root and other groups.
  if (is_root) variables["isRoot"] = *is_root;
  return _fetch_groups(
      {ASSETS_GRAPHQL_PATH,
       graphql_documents::read_all_resource_groups(GROUP_QUERY_DEPTH),
       std::move(variables),
       {"readAllResourceGroups", "Resource group fetch failed with status ",
        "Resource group response returned empty data", "GraphQL resource group query returned no data: %s"}});
}

std::vector<Group> GraphQLManager::_fetch_groups(const GraphQLCall& call) {
  auto token = get_access_token();
  // This exit records no failure of its own, so the empty list looks the same as an answer without
  // groups.
  if (token.empty() || api_url_.empty()) return {};
  auto items = _quiet_query_items(call, token);
  std::vector<Group> groups;
  if (items) {
    for (const auto& item : *items) groups.push_back(graphql_mapping::group_from_payload(item));
  }
  return groups;
}

// Sends one quiet query and returns the "items" of its root field. std::nullopt means a failure
// was recorded on the way; a present result means the answer carried data, even if it holds no
// items.
std::optional<nlohmann::json> GraphQLManager::_quiet_query_items(const GraphQLCall& call, const std::string& token) {
  auto response = _send_graphql_request(call.endpoint, call.document, token, call.variables);
  if (response.status >= 400) {
    _record_quiet_failure(status_text(call.texts.status_message, response.status));
    return std::nullopt;
  }
  auto payload = parse_json_within(response.body, MAX_ANSWER_DEPTH);
  auto data = object_of(payload, "data");
  // GraphQL can report errors in an answer with a success status and "data": null, so the status
  // check alone is not enough. Only the whole "data" object is tested: {"data":
  // {"readAllUserGroups": null}} is not empty and therefore is not recorded as a failure.
  if (data.empty()) {
    _record_quiet_no_data(payload, call.texts);
    return std::nullopt;
  }
  return list_of(object_of(data, call.texts.root_field), "items");
}

nlohmann::ordered_json GraphQLManager::get_vendors_filters_list() {
  const nlohmann::ordered_json none = {{"ides", nlohmann::ordered_json::array()},
                                       {"vendors", nlohmann::ordered_json::array()}};
  auto token = get_access_token();
  if (token.empty() || api_url_.empty()) return none;
  auto response = _send_graphql_request(IDENTITY_GRAPHQL_PATH, graphql_documents::read_supported_vendor_ides(), token,
                                        nlohmann::ordered_json::object());
  if (response.status >= 400) {
    _record_quiet_failure(status_text("Supported filter options fetch failed with status ", response.status));
    return none;
  }
  auto payload = parse_json_within(response.body, MAX_ANSWER_DEPTH);
  // Unlike in _quiet_query_items, an answer without data is not recorded as a failure; whatever
  // the lookups give goes on to the mapping.
  auto vendors = list_of(object_of(object_of(payload, "data"), "readTenant"), "vendors");
  return graphql_mapping::vendor_filters_from_vendors(vendors);
}

std::vector<ProjectVersion> GraphQLManager::get_all_versions(const std::string& project_id,
                                                             const std::optional<std::string>& updated_timestamp) {
  auto token = get_access_token();
  const std::string operation = "readProjectVersionsForProject";
  const std::string endpoint = ASSETS_GRAPHQL_PATH;
  // The token is fetched before project_id is looked at, so a call with an empty id may still log
  // in before it raises.
  if (token.empty() || api_url_.empty() || project_id.empty()) {
    _raise_graphql_unavailable(endpoint, operation,
                               "Project version fetch skipped because API URL, token, or project_id is missing",
                               project_id);
  }
  nlohmann::ordered_json variables = {{"projectId", project_id}};
  // An empty lower bound is still sent: the API answers it with every version.
  if (updated_timestamp) variables["filter"] = {{"creationTimestamp", {{"gt", *updated_timestamp}}}};
  _log_graphql_operation(operation, endpoint, variables);
  auto response =
      _send_graphql_request(endpoint, graphql_documents::read_project_versions_for_project(), token, variables);
  if (response.status >= 400) {
    _raise_graphql_http_failure(endpoint, operation, response.status,
                                status_text("Project version fetch failed with status ", response.status), project_id);
  }
  auto payload = parse_json_within(response.body, MAX_ANSWER_DEPTH);
  const auto& data =
      _graphql_data_or_raise(payload, endpoint, operation, "Project version response returned empty data", project_id);
  const auto& items = _graphql_items_or_raise(data, payload, "readProjectVersionsForProject", endpoint, operation,
                                              "Project version response missing readProjectVersionsForProject data",
                                              "Project version response missing items list", project_id);
  std::vector<ProjectVersion> versions;
  // Kept per call and passed by reference, not stored in the manager, so that parallel fetches do
  // not mix their counts.
  std::size_t skipped = 0;
  for (const auto& item : items) {
    // An invalid item does not fail the fetch. The result, and the count logged below, can
    // therefore be smaller than the number of items in the answer.
    if (auto version = _project_version_from_graphql_item(item, skipped)) versions.push_back(std::move(*version));
  }
  _log_skipped_version_items(skipped);
  logger_.info("Fetched %s versions for project %s", versions.size(), project_id);
  return versions;
}

ProjectVersionsBatches GraphQLManager::get_all_versions_after(const std::string& creation_timestamp) {
  auto token = get_access_token();
  // An empty time ends here without a request: the document declares creationTimestamp as
  // required, so there is no form of this query without a lower bound.
  if (token.empty() || api_url_.empty() || creation_timestamp.empty()) return {};
  auto items = _quiet_query_items(
      {ASSETS_GRAPHQL_PATH,
       graphql_documents::read_project_versions_created_after(),
       nlohmann::ordered_json{{"creationTimestamp", creation_timestamp}},
       {"readProjectVersionsCreatedAfter", "Project versions-after fetch failed with status ",
        "Project versions-after response returned empty data", "GraphQL versions-after query returned no data: %s"}},
      token);
  ProjectVersionsBatches batches;
  if (!items) return batches;
  std::size_t skipped = 0;
  for (const auto& item : *items) {
    auto version = _project_version_from_graphql_item(item, skipped);
    // Leaving before the batch lookup keeps a project whose items are all invalid out of the map,
    // so every batch returned has at least one version.
    if (!version) continue;
    auto key = graphql_mapping::text_of(item, "projectId");
    auto batch = batches.find(key);
    // The first valid item of a project creates its batch and supplies the project details; later
    // ones only add versions. Items P1 v5, P2 v1, P1 v6 give P1 with v5 and v6, then P2 with v1.
    if (batch == batches.end()) {
      // The iterator is taken from emplace because ordered_map keeps its entries in a vector,
      // where an insertion can invalidate the end() found above.
      batch = batches.emplace(key, ProjectVersionsBatch{graphql_mapping::batch_project_from_item(item)}).first;
    }
    batch->second.versions.push_back(std::move(*version));
  }
  _log_skipped_version_items(skipped);
  return batches;
}

std::optional<ProjectVersion> GraphQLManager::_project_version_from_graphql_item(const nlohmann::json& item,
                                                                                 std::size_t& skipped) const {
  auto version = graphql_mapping::project_version_from_item(item, logger_);
  // The order of the condition matters: valid items never reach the increment, and invalid ones
  // are counted even past the limit. That keeps a large bad answer from flooding the log while the
  // total stays right.
  if (!version && ++skipped <= MAX_LOGGED_SKIPPED_ITEMS) {
    logger_.warning("Skipping invalid project version item: %s", graphql_mapping::literal_form(item));
  }
  return version;
}

void GraphQLManager::_log_skipped_version_items(std::size_t skipped) const {
  // Up to the limit each skipped item already has its own warning, so a summary is added only from
  // the first unlogged one on.
  if (skipped <= MAX_LOGGED_SKIPPED_ITEMS) return;
  logger_.warning("Skipped %s invalid project version items; the first %s are logged", skipped,
                  MAX_LOGGED_SKIPPED_ITEMS);
}

}  // namespace vyn_sync
