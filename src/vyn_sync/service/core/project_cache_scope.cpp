// SyncService's deployment scope of the project cache: cached projects,
// versions, catalog and selection belong to the deployment they came from,
// and are dropped when the service moves to another one.
#include "vyn_sync/service/core/project_cache_scope.hpp"

#include "vyn_sync/config/store.hpp"
#include "vyn_sync/database/sqlite_project_database.hpp"
#include "vyn_sync/service/core/settings_status.hpp"
#include "vyn_sync/service/core/sync_service.hpp"

namespace vyn_sync {

// An empty URL on either side is no switch, so setting the first URL or blanking it does not count
// as moving to another deployment.
bool _api_url_changed(const SyncSettings& current, const SyncSettings& incoming) {
  std::string before = _normalized_api_url(current.api_url);
  std::string after = _normalized_api_url(incoming.api_url);
  return !before.empty() && !after.empty() && before != after;
}

// The new URL is recorded last: if clearing throws, the cache is not labelled with the new
// deployment while old rows may remain.
void SyncService::_handle_deployment_switch(const SyncSettings& old_settings, const SyncSettings& new_settings) {
  std::string new_url = _normalized_api_url(new_settings.api_url);
  logger_.info(
      "Deployment switch detected: clearing cached projects and selected filters for api_url change from '%s' to "
      "'%s'.",
      _normalized_api_url(old_settings.api_url), new_url);
  _clear_project_cache();
  _clear_selected_filters_for_deployment_switch();
  _set_project_cache_api_url(new_url);
}

// Without a project manager there is nothing to clear through, and the call does nothing.
void SyncService::_clear_project_cache() {
  if (ProjectManager* manager = backend_->project_manager()) manager->clear_project_cache();
}

// Favourites and filters hold ids of the old deployment. The version policy goes back to "all"
// with a count of 3, the same fallbacks the project sync route uses.
void SyncService::_clear_selected_filters_for_deployment_switch() {
  settings_store_.save_favorite_project_ids({});
  settings_store_.save_selected_filters({}, {}, {}, {}, false, "none");
  settings_store_.save_version_policy("all", 3, false, "");
}

// A failed write is logged and not thrown, so the switch still completes. The old URL then stays
// stored, and the next _ensure_project_cache_matches_settings can find the mismatch.
void SyncService::_set_project_cache_api_url(const std::string& api_url) {
  auto database = _project_database();
  if (!database) return;
  try {
    database->set_project_cache_api_url(api_url);
  } catch (const std::exception&) {
    logger_.exception("Failed to persist project cache deployment scope");
  }
}

// Syncing all projects counts as a selection even with no ids chosen. If the filters cannot be
// read, the answer is false, and the caller decides by the cached URL and the rows alone.
bool SyncService::_history_sync_policy_has_deployment_selection() {
  try {
    SelectedFilters selection = settings_store_.load_selected_filters();
    return selection.sync_all_projects || !selection.selected_project_ids.empty() ||
           !selection.selected_vendor_ids.empty() || !selection.selected_ide_config_ids.empty() ||
           !selection.selected_group_ids.empty();
  } catch (const std::exception&) {
    logger_.exception("Failed to inspect selected filter deployment scope");
    return false;
  }
}

// Uses the given settings, or loads the stored ones when none are passed. With no URL set there is
// no deployment to compare, so the cache is left as it is.
void SyncService::_ensure_project_cache_matches_settings(const std::optional<SyncSettings>& settings) {
  std::string current = _normalized_api_url(settings ? settings->api_url : settings_store_.load().api_url);
  if (current.empty()) return;
  auto database = _project_database();
  if (!database) return;
  try {
    std::string cached = _normalized_api_url(database->get_project_cache_api_url());
    // An empty cached URL also differs. With rows or a selection present their origin is unknown
    // and both are cleared; with neither, only the URL is recorded below.
    if (cached != current) {
      bool has_rows = database->project_cache_has_rows();
      bool has_selection = _history_sync_policy_has_deployment_selection();
      // A fresh installation has nothing to lose; anything else may be
      // another deployment's data (a hand-edited file, an older database).
      if (!cached.empty() || has_rows || has_selection) {
        logger_.warning(
            "Project cache scope mismatch: current api_url='%s', cached api_url='%s', cache_has_rows=%s, "
            "saved_filter_selection=%s. Clearing cached projects, history, group catalog, sync timestamp, and "
            "selected filters.",
            current, cached, has_rows, has_selection);
        _clear_project_cache();
        _clear_selected_filters_for_deployment_switch();
      }
    }
    // Reached after a match, on a fresh installation and after clearing. If clearing throws, this
    // is skipped, so the mismatch remains for the next call to find.
    database->set_project_cache_api_url(current);
  } catch (const std::exception&) {
    logger_.exception("Failed to validate project cache deployment scope");
  }
}

}  // namespace vyn_sync
