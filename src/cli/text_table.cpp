/*
 * Lays out JSON lists as aligned text tables. The history and project tables first build their own
 * copy of the entries, with a field rewritten or added, and pass it to format_table. That turns
 * the entries into rows of text, measures them all and only then pads and joins them. Measuring
 * and padding both count with utf8_length; if they differed, the columns would not line up.
 */
#include "cli/text_table.hpp"

#include <algorithm>

#include "cli/sync_progress_view.hpp"
#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync::cli {

namespace {

using Row = std::vector<std::string>;

// Gives one cell per column, in column order, so index i means the same column in a row, in the
// titles and in the widths.
Row row_of(const nlohmann::ordered_json& entry, const std::vector<TableColumn>& columns) {
  Row row;
  for (const auto& column : columns) {
    // One entry, one line: a multi-line text is folded.
    auto text = json_field_text(entry, column.key);
    std::replace(text.begin(), text.end(), '\n', ' ');
    row.push_back(text);
  }
  return row;
}

std::string line_of(const Row& row, const std::vector<size_t>& widths) {
  std::string line;
  for (size_t i = 0; i < row.size(); ++i) {
    line += row[i];
    // Each width must be at least its cell's length, or the unsigned subtraction wraps. With width
    // 7, the cell "Id" gets 5 blanks and the 2 that part the columns; the last cell gets none.
    if (i + 1 < row.size()) line += std::string(widths[i] - utf8_length(row[i]) + 2, ' ');
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

// Who holds a project's lock, from the cloud's lock map: its service, and its user when given.
std::string lock_holder(const nlohmann::ordered_json& project) {
  if (!project.contains("lock") || !project["lock"].is_object()) return "";
  const auto& lock = project["lock"];
  auto holder = json_field_text(lock, "service");
  auto user = json_field_text(lock, "ownerId");
  // A lock without a service name must still show as held, since an empty cell means unlocked.
  // With user "u1" it reads "locked (u1)".
  if (holder.empty()) holder = "locked";
  return user.empty() ? holder : holder + " (" + user + ")";
}

}  // namespace

std::string format_table(const nlohmann::ordered_json& entries, const std::vector<TableColumn>& columns,
                         const std::string& empty_text) {
  if (!entries.is_array() || entries.empty()) return empty_text + "\n";
  // The header is row 0 and is measured like the rest, so a title longer than its cells sets the
  // column's width.
  std::vector<Row> rows{Row{}};
  for (const auto& column : columns) rows[0].push_back(column.title);
  for (const auto& entry : entries) rows.push_back(row_of(entry, columns));
  std::vector<size_t> widths(columns.size(), 0);
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], utf8_length(row[i]));
  std::string table;
  for (const auto& row : rows) table += line_of(row, widths);
  return table;
}

std::string format_history_table(const nlohmann::ordered_json& entries) {
  // Sizes in the units the progress uses (KiB, MiB) when the service gives the byte count.
  auto rows = entries.is_array() ? entries : nlohmann::ordered_json::array();
  for (auto& row : rows) {
    // The key is tested before [] because on this non-const row [] would insert a missing one.
    // Without a positive whole byte count the service's own "size" stays; 1536 replaces it with
    // "1.5 KiB".
    if (row.is_object() && row.contains("size_bytes") && row["size_bytes"].is_number_integer() &&
        row["size_bytes"].get<int64_t>() > 0)
      row["size"] = format_byte_count(row["size_bytes"].get<int64_t>());
  }
  return format_table(rows,
                      {{"Time", "timestamp"},
                       {"Project", "project"},
                       {"Version", "version"},
                       {"Size", "size"},
                       {"IDE", "ide_type"},
                       {"Message", "commit_message"}},
                      "No sync history.");
}

std::string format_project_table(const nlohmann::ordered_json& project_filters) {
  auto rows = nlohmann::ordered_json::array();
  if (project_filters.is_array()) {
    for (const auto& project : project_filters) {
      // A copy, so that the added "lock_holder" reaches only the table and not the caller's data.
      auto row = project;
      row["lock_holder"] = lock_holder(project);
      rows.push_back(std::move(row));
    }
  }
  return format_table(
      rows,
      {{"Id", "id"}, {"Name", "name"}, {"Vendor", "vendor_name"}, {"IDE", "ide_name"}, {"Locked by", "lock_holder"}},
      "No projects.");
}

}  // namespace vyn_sync::cli
