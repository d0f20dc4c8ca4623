// The fresh filter catalog front ends choose the sync selection from, built
// from what the backend fetched: vendor and IDE options, the account's
// projects and the resource group tree. Everything is cleaned here, because
// a front end keys its lists by id: each id appears once, blank ids and
// nameless entries are left out, and projects and groups are sorted by name.
//
// Thread-safety: pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "vyn_sync/database/project_types.hpp"

namespace vyn_sync {

// {"ide_filters", "vendor_filters", "project_filters", "group_filters"}:
// - the IDE and vendor entries {"id", "name"} of `options` (parallel lists
//   "ide_config_ids"/"ides" and "vendor_ids"/"vendors"), first of each id;
// - one project filter per project id, first one kept, sorted by name (see
//   `project_filter`), its vendor and IDE names looked up in those entries;
// - the cleaned group tree (see `group_filters`).
nlohmann::ordered_json build_filter_catalog(const nlohmann::ordered_json& options,
                                            const std::vector<ProjectData>& projects,
                                            const nlohmann::ordered_json& groups);

// {"id", "name", "vendor_id", "ide_config_id", "vendor_name", "ide_name",
// "group_id", "updated_time"} plus "lock" for a locked project. An empty name
// falls back to the id and an empty id to the name; none when both are empty.
// The record keeps the vendor id in `ide` and the IDE configuration id in
// `ide_version`. Texts are trimmed.
std::optional<nlohmann::ordered_json> project_filter(const ProjectData& project,
                                                     const nlohmann::ordered_json& vendor_filters,
                                                     const nlohmann::ordered_json& ide_filters);

// The group tree cleaned for front ends: a group without id or name, or with
// an id seen earlier in the depth-first walk (a repeat, or a child carrying
// an ancestor's id), is left out with its subtree; roots and each level of
// children are sorted by name. Accepts the cloud's spellings too ("group_id",
// "parent_group_id", "sub_groups", "fullPath", "fullPaths").
nlohmann::ordered_json group_filters(const nlohmann::ordered_json& groups);

}  // namespace vyn_sync
