// The resource group tree in the form front ends receive and the catalog
// cache holds: one map per group with trimmed texts and its children in
// cloud order. The system-group flag stays behind.
//
// Thread-safety: pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "vyn_sync/database/project_types.hpp"

namespace vyn_sync {

// {"id", "name", "parent_id", "group_type", "full_path", "full_paths",
// "children"}; "full_paths" without blank entries, "children" recursively.
nlohmann::ordered_json group_payload(const Group& group);

// The payloads of `groups`, in order.
nlohmann::ordered_json group_payloads(const std::vector<Group>& groups);

}  // namespace vyn_sync
