/*
 * Connects the "/history/..." paths for the filter catalog, selected filters, version policy and
 * favorite projects to the sync service. A GET handler returns what the service holds; a PUT
 * handler converts the JSON body, hands the values to the service, then answers with the service's
 * own reading of them, so the client sees the result of the save and not an echo of its request.
 * Values that cannot be converted leave as InvalidArgument before the service is called.
 */
#include <string>
#include <vector>

#include "vyn_sync/service/contract/request_values.hpp"
#include "vyn_sync/service/control/route_groups.hpp"
#include "vyn_sync/service/core/sync_service.hpp"
#include "vyn_sync/util/errors.hpp"

namespace vyn_sync {

namespace {

// An id list as received: missing or null is empty; the settings store
// trims, drops blanks and de-duplicates. Numbers count as their text.
std::vector<std::string> id_list_of(const nlohmann::json& body, const char* key) {
  // find gives end() for a body that is not an object too, so such a body reads as an empty list.
  const auto found = body.find(key);
  if (found == body.end() || found->is_null()) return {};
  if (!found->is_array()) throw InvalidArgument(std::string(key) + " must be a list");
  std::vector<std::string> ids;
  for (const auto& item : *found) {
    // The ids "a", 42 and null become "a" and "42": null items are skipped, while a boolean, list
    // or object refuses the whole list.
    if (item.is_string())
      ids.push_back(item.get<std::string>());
    else if (item.is_number())
      ids.push_back(item.dump());
    else if (!item.is_null())
      throw InvalidArgument(std::string(key) + " must be a list of ids");
  }
  return ids;
}

IpcResponse save_selection(SyncService& service, const nlohmann::json& body) {
  // "none" stands in only for a missing key; an explicit null reaches the service as "".
  std::string active_filter = body.contains("active_filter") ? text_of(body, "active_filter") : "none";
  // The arguments are all converted before the call begins, so one bad list means nothing is
  // saved. Keys left out are passed as empty lists or false, not as "keep the old value".
  service.save_selected_filters(id_list_of(body, "selected_project_ids"), id_list_of(body, "selected_vendor_ids"),
                                id_list_of(body, "selected_ide_config_ids"), id_list_of(body, "selected_group_ids"),
                                truth_of(body, "sync_all_projects"), active_filter);
  return json_response(service.get_selected_filters());
}

IpcResponse save_policy(SyncService& service, const nlohmann::json& body) {
  std::string policy = body.contains("version_policy") ? text_of(body, "version_policy") : "all";
  // A missing "last_n_versions" counts as 3, but null is refused by integer_or.
  service.save_version_policy(policy, integer_or(body, "last_n_versions", 3), truth_of(body, "delete_older_versions"),
                              text_of(body, "updated_after_time_utc"));
  return json_response(service.get_version_policy());
}

IpcResponse save_favorites(SyncService& service, const nlohmann::json& body) {
  // id_list_of would read a missing or null key as an empty list, so both are refused beforehand;
  // clearing the favorites takes an explicit [].
  if (!body.contains("favorite_project_ids")) throw InvalidArgument("favorite_project_ids is required");
  if (!body.at("favorite_project_ids").is_array()) throw InvalidArgument("favorite_project_ids must be a list");
  service.save_favorite_project_ids(id_list_of(body, "favorite_project_ids"));
  return json_response(service.get_favorite_project_ids());
}

}  // namespace

// The handlers keep a reference to `service`, which must therefore outlive `routes`. Bodies are
// parsed inside the PUT handlers, when a request arrives, not at registration.
void add_catalog_routes(IpcRouteTable& routes, SyncService& service) {
  routes.get["/history/filter-catalog"] = [&service](RequestBody&) {
    return json_response(service.get_filter_catalog());
  };
  routes.get["/history/filter-catalog/cache"] = [&service](RequestBody&) {
    return json_response(service.get_cached_filter_catalog());
  };
  routes.get["/history/selected-filters"] = [&service](RequestBody&) {
    return json_response(service.get_selected_filters());
  };
  routes.get["/history/version-policy"] = [&service](RequestBody&) {
    return json_response(service.get_version_policy());
  };
  routes.get["/history/favorite-projects"] = [&service](RequestBody&) {
    return json_response(service.get_favorite_project_ids());
  };
  routes.put["/history/selected-filters"] = [&service](RequestBody& body) {
    return save_selection(service, body.json());
  };
  routes.put["/history/version-policy"] = [&service](RequestBody& body) { return save_policy(service, body.json()); };
  routes.put["/history/favorite-projects"] = [&service](RequestBody& body) {
    return save_favorites(service, body.json());
  };
}

}  // namespace vyn_sync
