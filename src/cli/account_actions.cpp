/*
 * Carries out the option-driven account steps through the service client. run_account_actions
 * saves the selection, then the version policy, then fetches the project list, and puts each
 * answer under its own key of the caller's result. check_sign_in stands apart: it lays the options
 * over the loaded settings, has the service verify them and hands the answer to checked_sign_in,
 * which returns it or throws.
 */
#include "cli/account_actions.hpp"

#include "cli/actions.hpp"
#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync::cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr int DEFAULT_LAST_N_VERSIONS = 3;

// Blank pieces are dropped, so "a, ,b," gives a and b, and an empty text gives an empty array.
Json id_list(const std::string& comma_separated) {
  auto ids = Json::array();
  size_t start = 0;
  // The bound includes size() so that the last piece is taken too: for "a,b" start goes 0, 2, 4,
  // and 4 ends the loop.
  while (start <= comma_separated.size()) {
    auto end = comma_separated.find(',', start);
    if (end == std::string::npos) end = comma_separated.size();
    auto id = trim(comma_separated.substr(start, end - start));
    if (!id.empty()) ids.push_back(id);
    start = end + 1;
  }
  return ids;
}

// The map is const, where operator[] must not be used on an absent key, hence the contains check.
Json list_or_null(const Json& map, const char* key) { return map.contains(key) ? map[key] : Json(nullptr); }

Json save_selection(const CliOptions& options, SyncServiceClient& client) {
  // The vendor, IDE and group choices of a front end stay as they are.
  auto current = client.get_selected_filters();
  // select_projects is dereferenced only without select_all_projects; run_account_actions calls
  // this when at least one of them is set.
  auto project_ids = options.select_all_projects ? Json::array() : id_list(*options.select_projects);
  auto active_filter = json_field_text(current, "active_filter");
  return client.save_selected_filters(project_ids, list_or_null(current, "selected_vendor_ids"),
                                      list_or_null(current, "selected_ide_config_ids"),
                                      list_or_null(current, "selected_group_ids"), options.select_all_projects,
                                      active_filter.empty() ? "none" : active_filter);
}

Json save_version_policy(const CliOptions& options, SyncServiceClient& client) {
  return client.save_version_policy(*options.version_policy, options.last_n_versions.value_or(DEFAULT_LAST_N_VERSIONS),
                                    options.delete_older_versions, options.updated_after.value_or(""));
}

}  // namespace

Json check_sign_in(const CliOptions& options, SyncServiceClient& client) {
  // The saved account with the given options over it; an empty password
  // makes the service use the saved one.
  auto settings = updated_settings(options, client.load());
  settings.mfa_code = trim(options.mfa_code.value_or(""));
  return checked_sign_in(client.verify_settings(settings));
}

Json checked_sign_in(Json answer) {
  answer.erase("mfa_session");
  auto state = json_field_text(answer, "state");
  if (state == "success") return answer;
  if (state == "mfa_required")
    throw SignInRefused("Sign-in needs the code from your authenticator app: give it with --mfa-code CODE.");
  auto message = json_field_text(answer, "message");
  // An answer without a message is reported by its bare state.
  throw SignInRefused("Sign-in failed: " + (message.empty() ? state : message));
}

void run_account_actions(const CliOptions& options, SyncServiceClient& client, Json& result) {
  if (options.select_all_projects || options.select_projects) result["selection"] = save_selection(options, client);
  if (options.version_policy) result["version_policy"] = save_version_policy(options, client);
  if (options.list_projects) result["projects"] = client.get_filter_catalog()["project_filters"];
}

}  // namespace vyn_sync::cli
