// engine/catalog/: the filter catalog cache and its views (vendor and IDE options, groups).
//
// The vendor and IDE options of the catalog: two pairs of parallel lists
// (ids beside their display names) as the cloud and the cache hold them,
// and the {"id", "name"} entries front ends pick from.
//
// Thread-safety: pure functions.
#pragma once

#include <nlohmann/json.hpp>

namespace vyn_sync {

// Where one kind of option keeps its ids and its names.
struct OptionLists {
  const char* ids_key;
  const char* names_key;
};

inline constexpr OptionLists VENDOR_OPTION_LISTS{"vendor_ids", "vendors"};
inline constexpr OptionLists IDE_OPTION_LISTS{"ide_config_ids", "ides"};

// {"ides": [], "vendors": [], "vendor_ids": [], "ide_config_ids": []}.
nlohmann::ordered_json empty_filter_options();

// The options of one kind as {"id", "name"} entries: ids and names paired
// position by position as far as the shorter list goes, both trimmed, pairs
// with an empty id dropped, order kept. A missing list counts as empty.
nlohmann::ordered_json option_entries(const nlohmann::ordered_json& options, const OptionLists& lists);

// The four lists again, each kind rebuilt from its `option_entries`, so
// every id keeps its own name and no blank id is left.
nlohmann::ordered_json paired_filter_options(const nlohmann::ordered_json& options);

}  // namespace vyn_sync
