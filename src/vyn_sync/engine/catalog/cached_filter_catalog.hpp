// The filter catalog as the project database last cached it, so a front end
// can show what can be chosen at start or while the cloud is unreachable.
// It reads the cache only: no API client, no network.
//
// Thread-safety: as safe as the cache it reads (the SQLite database is).
#pragma once

#include <nlohmann/json.hpp>

#include "vyn_sync/database/project_database.hpp"

namespace vyn_sync {

// {"ide_filters": [], "vendor_filters": [], "project_filters": [], "group_filters": []}.
nlohmann::ordered_json empty_filter_catalog();

// The four lists from the cache: IDE and vendor entries from the cached
// options, every cached project (ordered by name; no access filter) with
// "vendor_name" and "ide_name" looked up among those entries ("" when
// unknown), and the cached group tree as stored. Storage errors propagate.
nlohmann::ordered_json cached_filter_catalog(ProjectCatalogCache& cache);

}  // namespace vyn_sync
