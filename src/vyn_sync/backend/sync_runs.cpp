// Syncs as the backend runs them: the saved selection and policy for a full
// sync, the given policy for one project, the saved scope kept to projects
// the account can still see, and the history the answers come from.
#include <algorithm>

#include "vyn_sync/backend/sync_backend.hpp"
#include "vyn_sync/backend/sync_results.hpp"
#include "vyn_sync/config/store.hpp"
#include "vyn_sync/platform/free_memory.hpp"
#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

// These lines reach the service log even when the backend has no logger.
const Logger& flow_log() {
  // Made on the first call and shared from then on; C++ guarantees that a local static is
  // initialised once even when threads race to it.
  static const Logger shared("sync_client");
  return shared;
}

// Keeps the order of `ids`, so comparing the result with the input shows whether something was
// removed.
std::vector<std::string> accessible_only(const std::vector<std::string>& ids, const std::set<std::string>& accessible) {
  std::vector<std::string> kept;
  std::copy_if(ids.begin(), ids.end(), std::back_inserter(kept),
               [&](const std::string& id) { return accessible.contains(id); });
  return kept;
}

// A cycle's listings and mapped records are freed when it ends; without
// this the resident size stays at the cycle's peak until the next one.
struct FreeMemoryReturnedAfter {
  // Work done in a destructor also happens when the cycle throws or returns early. `sync_now`
  // declares this object first, so it is destroyed last, after the settings, policy and selection
  // held in the later locals.
  ~FreeMemoryReturnedAfter() { platform::return_free_memory(); }
};

}  // namespace

nlohmann::ordered_json SyncBackend::sync_now(std::stop_token stop) {
  const FreeMemoryReturnedAfter cycle_memory;
  SyncSettings settings = update_from_settings();
  ProjectManager* manager = project_manager();
  if (!manager || !manager->can_sync()) {
    logger_.warning("Skipping sync because required settings are missing");
    // Uses the same resolvers that configured the manager, so an API URL from the environment
    // counts as present even when the settings' URL is blank.
    return not_configured_notice(settings, _resolve_storage_path(settings), _resolve_api_url(settings));
  }
  // The order matters: inaccessible projects leave the saved scope before the policy is loaded for
  // this cycle. If the listing throws, the sync ends here with the saved scope untouched.
  _reconcile_saved_project_scope(manager->get_accessible_project_ids(true));
  HistorySyncPolicy policy = settings_store_.load_history_sync_policy();
  flow_log().info(
      "SyncFlow [Backend -> Policy]: selected_project_ids=%s sync_all_projects=%s version_policy=%s "
      "last_n_versions=%s delete_older_versions=%s updated_after_time_utc=%s.",
      policy.selected_project_ids.size(), policy.sync_all_projects, policy.version_policy, policy.last_n_versions,
      policy.delete_older_versions, policy.updated_after_time_utc);
  // Has to return before the manager is called, because an empty list is what a sync of all
  // projects passes below. Without this check, having nothing selected would look the same to the
  // manager as Sync All.
  if (!policy.sync_all_projects && policy.selected_project_ids.empty()) {
    flow_log().info(
        "SyncFlow [Backend]: skipping sync because no project filter has been applied and Sync All is disabled.");
    return sync_notice("No Projects Selected");
  }
  auto selection = policy.sync_all_projects ? std::vector<std::string>{} : policy.selected_project_ids;
  manager->sync_now(selection, policy.version_policy, policy.last_n_versions, policy.delete_older_versions,
                    policy.updated_after_time_utc, stop);
  flow_log().info("SyncFlow [Backend -> ProjectManager]: sync_now call returned.");
  // The answer is read back from the history, not taken from the cycle, so a cycle that stored
  // nothing new still answers with the newest earlier version if there is one.
  return _newest_history_entry_or(sync_notice("No Synced Projects"));
}

bool SyncBackend::startup_sync_if_ready(std::stop_token stop) { return sync_result_attempted(sync_now(stop)); }

nlohmann::ordered_json SyncBackend::sync_project_now(const std::string& project_id, const std::string& version_policy,
                                                     long long last_n_versions, bool delete_older_versions,
                                                     const std::string& updated_after_time_utc, std::stop_token stop) {
  update_from_settings();
  ProjectManager* manager = project_manager();
  if (!manager || !manager->can_sync()) throw std::runtime_error("Sync runtime is not configured");
  // The trimmed id is used from here on, so " p1 " is synced, logged and returned as "p1".
  std::string id = trim(project_id);
  if (id.empty()) throw InvalidArgument("project_id is required");
  flow_log().info(
      "SyncFlow [Backend -> One Project]: project_id=%s version_policy=%s last_n_versions=%s "
      "delete_older_versions=%s updated_after_time_utc=%s.",
      id, version_policy, last_n_versions, delete_older_versions, updated_after_time_utc);
  manager->sync_now(std::vector<std::string>{id}, version_policy, last_n_versions, delete_older_versions,
                    updated_after_time_utc, stop);
  return _newest_history_entry_or({{"project_id", id}});
}

void SyncBackend::_reconcile_saved_project_scope(const std::set<std::string>& accessible_ids) {
  SelectedFilters selection = settings_store_.load_selected_filters();
  auto kept = accessible_only(selection.selected_project_ids, accessible_ids);
  // Saves only on a real change. With a, b and c saved and a and c accessible, `kept` is a and c,
  // the selection is written and the log reports 1 removed.
  if (kept != selection.selected_project_ids) {
    // The other filters are passed back as they were loaded, because this call saves them together
    // with the project ids.
    settings_store_.save_selected_filters(kept, selection.selected_vendor_ids, selection.selected_ide_config_ids,
                                          selection.selected_group_ids, selection.sync_all_projects,
                                          selection.active_filter);
    logger_.info("Removed %s inaccessible project(s) from saved sync scope",
                 selection.selected_project_ids.size() - kept.size());
  }
  // Favourites are stored separately from the selection, so they are filtered and saved on their
  // own, even when the selection did not change.
  auto favorites = settings_store_.load_favorite_project_ids();
  auto kept_favorites = accessible_only(favorites, accessible_ids);
  if (kept_favorites != favorites) settings_store_.save_favorite_project_ids(kept_favorites);
}

// Applies no settings and does not ask `can_sync`, so stored versions can be listed while a sync
// is not possible. Entries keep the order of the manager's rows.
std::vector<nlohmann::ordered_json> SyncBackend::get_history() {
  ProjectManager* manager = project_manager();
  if (!manager) {
    flow_log().info("SyncBackend.get_history: project manager not initialized");
    return {};
  }
  auto rows = manager->get_history();
  flow_log().info("SyncBackend.get_history: db_rows=%s", rows.size());
  std::vector<nlohmann::ordered_json> entries;
  entries.reserve(rows.size());
  for (const auto& row : rows) entries.push_back(history_entry(row));
  flow_log().info("SyncBackend.get_history: ui_entries=%s", entries.size());
  return entries;
}

// Relies on the history being ordered newest first, so the front entry is the newest. `fallback`
// is taken by value so that it can be moved out when the history is empty, which includes having
// no manager.
nlohmann::ordered_json SyncBackend::_newest_history_entry_or(nlohmann::ordered_json fallback) {
  auto history = get_history();
  return history.empty() ? std::move(fallback) : history.front();
}

}  // namespace vyn_sync
