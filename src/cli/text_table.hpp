// Lists of result maps as text tables: the sync history ("/history"
// entries, newest first) and the account's projects.
// Thread-safety: pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vyn_sync::cli {

struct TableColumn {
  const char* title;
  const char* key;
};

// One header line and one line per entry (the columns' keys read as text,
// a line break folded into a blank), columns padded to their widest cell;
// `empty_text` when there are no entries.
std::string format_table(const nlohmann::ordered_json& entries, const std::vector<TableColumn>& columns,
                         const std::string& empty_text);

// "No sync history." when there are no entries.
std::string format_history_table(const nlohmann::ordered_json& entries);

// Id, name, vendor, IDE and who holds a lock, of the catalog's project
// filters; "No projects." when there are none.
std::string format_project_table(const nlohmann::ordered_json& project_filters);

}  // namespace vyn_sync::cli
