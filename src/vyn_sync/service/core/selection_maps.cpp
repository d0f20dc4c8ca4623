/*
 * Copies the saved filter selection and the version policy field by field into JSON maps, without
 * checks or defaults.
 */
#include "vyn_sync/service/core/selection_maps.hpp"

namespace vyn_sync {

nlohmann::ordered_json selected_filters_map(const SelectedFilters& selection) {
  // The keys keep the order written here, because ordered_json stores them by insertion; renaming
  // one changes what front ends read.
  return {{"selected_project_ids", selection.selected_project_ids},
          {"selected_vendor_ids", selection.selected_vendor_ids},
          {"selected_ide_config_ids", selection.selected_ide_config_ids},
          {"selected_group_ids", selection.selected_group_ids},
          {"sync_all_projects", selection.sync_all_projects},
          {"active_filter", selection.active_filter}};
}

nlohmann::ordered_json version_policy_map(const VersionPolicy& policy) {
  return {{"version_policy", policy.version_policy},
          {"last_n_versions", policy.last_n_versions},
          {"delete_older_versions", policy.delete_older_versions},
          {"updated_after_time_utc", policy.updated_after_time_utc}};
}

}  // namespace vyn_sync
