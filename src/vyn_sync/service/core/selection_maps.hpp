// The saved selection and version policy as the maps front ends read.
//
// Thread-safety: pure functions.
#pragma once

#include <nlohmann/json.hpp>

#include "vyn_sync/config/store.hpp"

namespace vyn_sync {

// {"selected_project_ids", "selected_vendor_ids", "selected_ide_config_ids",
// "selected_group_ids", "sync_all_projects", "active_filter"}.
nlohmann::ordered_json selected_filters_map(const SelectedFilters& selection);

// {"version_policy", "last_n_versions", "delete_older_versions", "updated_after_time_utc"}.
nlohmann::ordered_json version_policy_map(const VersionPolicy& policy);

}  // namespace vyn_sync
