// The service's filter catalog and sync selection: the catalog built fresh
// from the cloud or read from the cache, and the selection, favourites and
// version policy read and saved through the settings store (which cleans
// what it is given).
#include "vyn_sync/config/store.hpp"
#include "vyn_sync/service/core/filter_catalog.hpp"
#include "vyn_sync/service/core/selection_maps.hpp"
#include "vyn_sync/service/core/service_events.hpp"
#include "vyn_sync/service/core/sync_service.hpp"

namespace vyn_sync {

// Runs the cache check before it asks the cloud, so a switch to another deployment is dealt with
// before new lists arrive.
nlohmann::ordered_json SyncService::get_filter_catalog() {
  _ensure_project_cache_matches_settings();
  // Named locals fix the order of the three calls; written as arguments of one call, their order
  // would be unspecified.
  auto options = backend_->get_vendors_filters_list();
  auto projects = backend_->get_all_projects_list();
  auto groups = backend_->get_groups_list();
  return build_filter_catalog(options, projects, groups);
}

// Needs the same cache check first: a catalog cached for one deployment must not be shown for
// another.
nlohmann::ordered_json SyncService::get_cached_filter_catalog() {
  _ensure_project_cache_matches_settings();
  return backend_->get_cached_filter_catalog();
}

nlohmann::ordered_json SyncService::get_selected_filters() {
  return selected_filters_map(settings_store_.load_selected_filters());
}

void SyncService::save_selected_filters(const std::vector<std::string>& selected_project_ids,
                                        const std::vector<std::string>& selected_vendor_ids,
                                        const std::vector<std::string>& selected_ide_config_ids,
                                        const std::vector<std::string>& selected_group_ids, bool sync_all_projects,
                                        const std::string& active_filter) {
  // The store comes first and the event second: if the save throws, the error reaches the caller
  // and no front end hears of a change that was not kept.
  settings_store_.save_selected_filters(selected_project_ids, selected_vendor_ids, selected_ide_config_ids,
                                        selected_group_ids, sync_all_projects, active_filter);
  events_.publish(service_events::SETTINGS_CHANGED);
}

nlohmann::ordered_json SyncService::get_favorite_project_ids() {
  // The doubled braces make an object with one key, not an array; without favourites the value is
  // an empty list.
  return {{"favorite_project_ids", settings_store_.load_favorite_project_ids()}};
}

void SyncService::save_favorite_project_ids(const std::vector<std::string>& project_ids) {
  settings_store_.save_favorite_project_ids(project_ids);
  events_.publish(service_events::SETTINGS_CHANGED);
}

nlohmann::ordered_json SyncService::get_version_policy() {
  return version_policy_map(settings_store_.load_version_policy());
}

// Hands the values on without checking them here. As the store cleans them, what is kept may
// differ from the arguments, and `get_version_policy` tells what was really saved. The event
// carries no values and is the same one the selection and favourites publish, so a follower has to
// read the settings again.
void SyncService::save_version_policy(const std::string& version_policy, long long last_n_versions,
                                      bool delete_older_versions, const std::string& updated_after_time_utc) {
  settings_store_.save_version_policy(version_policy, last_n_versions, delete_older_versions, updated_after_time_utc);
  events_.publish(service_events::SETTINGS_CHANGED);
}

}  // namespace vyn_sync
