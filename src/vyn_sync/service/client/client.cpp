/*
 * Turns client calls into HTTP exchanges with the sync service, one exchange per call. A method
 * picks the verb, the path, an optional JSON body and a time-out and hands them to _request; a
 * time-out left out falls back to the client's own. The answer is then passed on as JSON, cut down
 * to one list inside it, or converted to a SyncSettings record by settings_of. Settings records
 * travel the other way through settings_request_payload. No answer is kept between calls, so two
 * calls that need the filter catalog fetch it twice.
 */
#include "vyn_sync/service/client/client.hpp"

#include "vyn_sync/service/client/errors.hpp"
#include "vyn_sync/service/contract/settings_payload.hpp"
#include "vyn_sync/util/json_fields.hpp"

namespace vyn_sync {

namespace {

using Json = SyncServiceClient::Json;

// Null, the header's default for an omitted list, goes out as [] so the service gets an array; a
// filled list such as ["a"] passes unchanged.
Json list_or_empty(const Json& value) { return value.is_null() || value.empty() ? Json::array() : value; }

// The "key" text of every entry of `map[list_key]`.
Json texts_of_entries(const Json& map, const char* list_key, const char* key) {
  // Made an array up front, because a default Json is null and a list without entries would then
  // come back as null instead of [].
  Json texts = Json::array();
  // One text is pushed for every entry, with no filtering; get_vendors_filters_list needs this to
  // keep its name and id lists aligned.
  for (const auto& entry : json_field_list(map, list_key)) texts.push_back(json_field_text(entry, key));
  return texts;
}

// A settings answer as the record; the service's conversion rules apply.
SyncSettings settings_of(const Json& answer) { return settings_from_payload(nlohmann::json(answer)); }

}  // namespace

// Members are initialised in the order the class declares them, so paths_ must stay declared
// before token_store_: the default store is built from the paths just chosen. No request is sent
// here, so a client can be made while the service is down.
SyncServiceClient::SyncServiceClient(ServiceClientOptions options)
    : base_url_("http://" + options.host + ":" + std::to_string(options.port)),
      paths_(options.paths ? *options.paths : ServicePaths::default_paths()),
      token_store_(options.token_store ? *options.token_store : IpcTokenStore(std::nullopt, paths_)),
      timeout_seconds_(options.timeout_seconds),
      logger_(options.logger),
      create_missing_token_(options.create_missing_token) {}

Json SyncServiceClient::get_status() { return _request("GET", "/status"); }

SyncSettings SyncServiceClient::load() { return settings_of(_request("GET", "/settings")); }

// Same route as load(), but without the conversion to a record, which is what lets unknown keys
// survive until save_settings_map.
Json SyncServiceClient::get_settings_map() { return _request("GET", "/settings"); }

Json SyncServiceClient::save_settings_map(const Json& settings) {
  // The explicit 60 seconds replace the client's own time-out, even when the options set a longer
  // one.
  return _request("PUT", "/settings", settings, DEFAULT_RELOAD_CONFIG_TIMEOUT_SECONDS);
}

SyncSettings SyncServiceClient::save_settings(const SyncSettings& settings) {
  // The returned record is built from the service's answer, not from the argument, so callers
  // should go on with the result rather than with what they passed in.
  return settings_of(
      _request("PUT", "/settings", settings_request_payload(settings), DEFAULT_RELOAD_CONFIG_TIMEOUT_SECONDS));
}

SyncSettings SyncServiceClient::save_login_settings(const SyncSettings& settings) {
  return settings_of(
      _request("PUT", "/settings/login", settings_request_payload(settings), DEFAULT_RELOAD_CONFIG_TIMEOUT_SECONDS));
}

Json SyncServiceClient::verify_settings(const SyncSettings& settings) {
  return _request("POST", "/settings/verify", settings_request_payload(settings),
                  DEFAULT_RELOAD_CONFIG_TIMEOUT_SECONDS);
}

SyncSettings SyncServiceClient::save_sso_auth(const Json& payload) {
  return settings_of(_request("PUT", "/settings/sso-auth", payload, DEFAULT_RELOAD_CONFIG_TIMEOUT_SECONDS));
}

Json SyncServiceClient::get_settings_auth_status() { return _request("GET", "/settings/auth-status"); }

SyncSettings SyncServiceClient::logout() {
  // The nullopt means no body; it has to be written out to reach the time-out parameter behind it.
  return settings_of(_request("POST", "/settings/logout", std::nullopt, DEFAULT_RELOAD_CONFIG_TIMEOUT_SECONDS));
}

Json SyncServiceClient::get_settings_smb_status() { return _request("GET", "/settings/smb-status"); }

Json SyncServiceClient::verify_smb_settings(const SyncSettings& settings) {
  return _request("POST", "/settings/smb/verify", settings_request_payload(settings),
                  DEFAULT_RELOAD_CONFIG_TIMEOUT_SECONDS);
}

Json SyncServiceClient::sync_now() { return _request("POST", "/sync-now"); }

Json SyncServiceClient::sync_project_now(const std::string& project_id, const std::string& version_policy,
                                         int last_n_versions, bool delete_older_versions,
                                         const std::string& updated_after_time_utc) {
  // Every field is sent even when the caller gave just the project id: the body then carries
  // "all", 3, false and "" from the header's defaults. The client's own time-out applies.
  return _request("POST", "/projects/sync",
                  Json{{"project_id", project_id},
                       {"version_policy", version_policy},
                       {"last_n_versions", last_n_versions},
                       {"delete_older_versions", delete_older_versions},
                       {"updated_after_time_utc", updated_after_time_utc}});
}

Json SyncServiceClient::reload_config() {
  return _request("POST", "/reload-config", std::nullopt, DEFAULT_RELOAD_CONFIG_TIMEOUT_SECONDS);
}

Json SyncServiceClient::stop_service() { return _request("POST", "/stop"); }

Json SyncServiceClient::checkout_project(const std::string& project_id, const std::string& version_id,
                                         const std::string& message) {
  // Checkout, discard and check-in wait up to 300 seconds, unlike lock and unlock, which keep the
  // client's own time-out.
  return _request("POST", "/projects/checkout",
                  Json{{"project_id", project_id}, {"version_id", version_id}, {"message", message}},
                  DEFAULT_PROJECT_ACTION_TIMEOUT_SECONDS);
}

Json SyncServiceClient::discard_checkout(const std::string& project_id, const std::string& message) {
  return _request("POST", "/projects/discard-checkout", Json{{"project_id", project_id}, {"message", message}},
                  DEFAULT_PROJECT_ACTION_TIMEOUT_SECONDS);
}

Json SyncServiceClient::checkin_project(const std::string& project_id, const std::string& commit_message) {
  return _request("POST", "/projects/checkin", Json{{"project_id", project_id}, {"commit_message", commit_message}},
                  DEFAULT_PROJECT_ACTION_TIMEOUT_SECONDS);
}

Json SyncServiceClient::resolve_project_open_path(const std::string& project_id, const std::string& version_id,
                                                  const std::string& fallback_path) {
  return _request("POST", "/projects/open-path",
                  Json{{"project_id", project_id}, {"version_id", version_id}, {"fallback_path", fallback_path}});
}

Json SyncServiceClient::get_checkout_states() {
  // Returns the bare list, so a caller iterates over the result directly and must not look for
  // "checkouts" in it.
  return json_field_list(_request("GET", "/projects/checkouts"), "checkouts");
}

Json SyncServiceClient::lock_project(const std::string& project_id, const std::string& message) {
  return _request("POST", "/projects/lock", Json{{"project_id", project_id}, {"message", message}});
}

Json SyncServiceClient::unlock_project(const std::string& project_id, const std::string& message) {
  return _request("POST", "/projects/unlock", Json{{"project_id", project_id}, {"message", message}});
}

// Drops everything beside the list, "last_sync" included; a caller that needs both should take
// get_history_record() once rather than make two requests.
Json SyncServiceClient::get_history() { return json_field_list(get_history_record(), "history"); }

Json SyncServiceClient::get_history_record() { return _request("GET", "/history"); }

Json SyncServiceClient::get_transfer_status() { return _request("GET", "/status/transfers"); }

// With since 7 and a wait of 20 the path is "/events?since=7&timeout=20" and the time-out is 20 +
// 10 = 30 seconds. The margin is the constant, not the time-out from the client's options.
Json SyncServiceClient::get_events(long long since, int wait_seconds) {
  // The answer may be held for the whole wait; the time-out allows for it.
  return _request("GET", "/events?since=" + std::to_string(since) + "&timeout=" + std::to_string(wait_seconds),
                  std::nullopt, wait_seconds + DEFAULT_IPC_TIMEOUT_SECONDS);
}

Json SyncServiceClient::get_filter_catalog() {
  return _request("GET", "/history/filter-catalog", std::nullopt, DEFAULT_FILTER_CATALOG_TIMEOUT_SECONDS);
}

Json SyncServiceClient::get_cached_filter_catalog() { return _request("GET", "/history/filter-catalog/cache"); }

Json SyncServiceClient::get_vendors_filters_list() {
  // Fetched once for all four lists, so they describe the same catalog. Entries {id 1, name A} and
  // {id 2, name B} in "ide_filters" give "ides" [A, B] and "ide_config_ids" [1, 2], where equal
  // positions mean the same entry.
  auto catalog = get_filter_catalog();
  return Json{{"ides", texts_of_entries(catalog, "ide_filters", "name")},
              {"vendors", texts_of_entries(catalog, "vendor_filters", "name")},
              {"ide_config_ids", texts_of_entries(catalog, "ide_filters", "id")},
              {"vendor_ids", texts_of_entries(catalog, "vendor_filters", "id")}};
}

// Hands back the whole entries, not just names or ids, and requests the full catalog again with
// its 60-second time-out.
Json SyncServiceClient::get_all_projects_list() { return json_field_list(get_filter_catalog(), "project_filters"); }

Json SyncServiceClient::get_selected_filters() { return _request("GET", "/history/selected-filters"); }

Json SyncServiceClient::save_selected_filters(const Json& selected_project_ids, const Json& selected_vendor_ids,
                                              const Json& selected_ide_config_ids, const Json& selected_group_ids,
                                              bool sync_all_projects, const std::string& active_filter) {
  // The project ids go out exactly as given, so a null stays null, while the three optional lists
  // are turned into [] when null.
  return _request("PUT", "/history/selected-filters",
                  Json{{"selected_project_ids", selected_project_ids},
                       {"selected_vendor_ids", list_or_empty(selected_vendor_ids)},
                       {"selected_ide_config_ids", list_or_empty(selected_ide_config_ids)},
                       {"selected_group_ids", list_or_empty(selected_group_ids)},
                       {"sync_all_projects", sync_all_projects},
                       {"active_filter", active_filter}});
}

Json SyncServiceClient::get_version_policy() { return _request("GET", "/history/version-policy"); }

Json SyncServiceClient::save_version_policy(const std::string& version_policy, int last_n_versions,
                                            bool delete_older_versions, const std::string& updated_after_time_utc) {
  // An omitted argument is sent as its default, false or "", not left out of the body.
  return _request("PUT", "/history/version-policy",
                  Json{{"version_policy", version_policy},
                       {"last_n_versions", last_n_versions},
                       {"delete_older_versions", delete_older_versions},
                       {"updated_after_time_utc", updated_after_time_utc}});
}

std::vector<std::string> SyncServiceClient::get_favorite_project_ids() {
  auto answer = _request("GET", "/history/favorite-projects");
  // For an answer that is not an object, end() is a mere placeholder; the first test below then
  // throws before the iterator is used. An empty array gives an empty result, but {} or a value
  // that is not an array throws, so a malformed answer is not mistaken for having no favorites.
  auto ids = answer.is_object() ? answer.find("favorite_project_ids") : answer.end();
  if (!answer.is_object() || ids == answer.end() || !ids->is_array())
    throw ServiceAnswerError("Malformed favorite projects answer from the sync service");
  std::vector<std::string> texts;
  for (const auto& id : *ids) texts.push_back(json_value_text(id));
  return texts;
}

Json SyncServiceClient::save_favorite_project_ids(const std::vector<std::string>& project_ids) {
  // The double braces make an object with one key; single braces would make a two-element array.
  // An empty vector is sent as [].
  return _request("PUT", "/history/favorite-projects", Json{{"favorite_project_ids", project_ids}});
}

}  // namespace vyn_sync
