/*
 * Turns a tree of groups into nested JSON maps by mutual recursion: `group_payloads` calls
 * `group_payload` for each group, which calls `group_payloads` again for its sub-groups until a
 * group without any yields an empty "children" array.
 */
#include "vyn_sync/engine/catalog/group_payload.hpp"

#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

nlohmann::ordered_json group_payload(const Group& group) {
  nlohmann::ordered_json payload;
  payload["id"] = trim(group.group_id);
  payload["name"] = trim(group.name);
  payload["parent_id"] = trim(group.parent_group_id);
  payload["group_type"] = trim(group.group_type);
  payload["full_path"] = trim(group.full_path);
  payload["full_paths"] = clean_list(group.full_paths);
  payload["children"] = group_payloads(group.sub_groups);
  return payload;
}

nlohmann::ordered_json group_payloads(const std::vector<Group>& groups) {
  auto payloads = nlohmann::ordered_json::array();
  for (const auto& group : groups) payloads.push_back(group_payload(group));
  return payloads;
}

}  // namespace vyn_sync
