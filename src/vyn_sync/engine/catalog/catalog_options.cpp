/*
 * Converts between the parallel id and name lists and single {"id", "name"} entries.
 * `option_entries` pairs and cleans one kind, and `put_entries` splits such entries back into two
 * lists, so a round trip through both gives lists of equal length.
 */
#include "vyn_sync/engine/catalog/catalog_options.hpp"

#include <algorithm>

#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

nlohmann::ordered_json empty_filter_options() {
  auto none = nlohmann::ordered_json::array();
  return {{IDE_OPTION_LISTS.names_key, none},
          {VENDOR_OPTION_LISTS.names_key, none},
          {VENDOR_OPTION_LISTS.ids_key, none},
          {IDE_OPTION_LISTS.ids_key, none}};
}

nlohmann::ordered_json option_entries(const nlohmann::ordered_json& options, const OptionLists& lists) {
  auto ids = json_field_list(options, lists.ids_key);
  auto names = json_field_list(options, lists.names_key);
  auto entries = nlohmann::ordered_json::array();
  // Three ids beside two names give at most two entries; the third id has no name and is left out.
  for (std::size_t i = 0; i < std::min(ids.size(), names.size()); ++i) {
    auto id = trim(json_value_text(ids[i]));
    // One index serves both lists, so a skipped blank id takes its name along and later pairs stay
    // aligned.
    if (id.empty()) continue;
    entries.push_back({{"id", std::move(id)}, {"name", trim(json_value_text(names[i]))}});
  }
  return entries;
}

namespace {
void put_entries(nlohmann::ordered_json& options, const OptionLists& lists, const nlohmann::ordered_json& entries) {
  for (const auto& entry : entries) {
    // Both lists grow in the same step, which keeps an id and its name at the same position.
    options[lists.ids_key].push_back(entry["id"]);
    options[lists.names_key].push_back(entry["name"]);
  }
}
}  // namespace

nlohmann::ordered_json paired_filter_options(const nlohmann::ordered_json& options) {
  auto paired = empty_filter_options();
  put_entries(paired, VENDOR_OPTION_LISTS, option_entries(options, VENDOR_OPTION_LISTS));
  put_entries(paired, IDE_OPTION_LISTS, option_entries(options, IDE_OPTION_LISTS));
  return paired;
}

}  // namespace vyn_sync
