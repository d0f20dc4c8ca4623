// The sync history ("/history" entries, newest first) as a text table.
// Thread-safety: a pure function.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vyn_sync::cli {

// One header line and one line per entry, columns padded to their widest
// cell; "No sync history." when there are no entries.
std::string format_history_table(const nlohmann::ordered_json& entries);

}  // namespace vyn_sync::cli
