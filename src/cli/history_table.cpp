/*
 * Lays out history entries as text in two passes: every cell is collected first, with the titles
 * as row 0, then the widest cell of each column sets the padding. Widths are counted with
 * utf8_length rather than in bytes, so accented text does not shift the columns after it.
 */
#include "cli/history_table.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "vyn_sync/helpers/json_fields.hpp"
#include "vyn_sync/helpers/text.hpp"

namespace vyn_sync::cli {

namespace {

struct Column {
  const char* title;
  const char* key;
};

// The order here is the order on screen; the array's size also fixes the length of Row and of the
// widths.
constexpr std::array<Column, 6> COLUMNS = {{{"Time", "timestamp"},
                                            {"Project", "project"},
                                            {"Version", "version"},
                                            {"Size", "size"},
                                            {"IDE", "ide_type"},
                                            {"Message", "commit_message"}}};

using Row = std::array<std::string, COLUMNS.size()>;

Row row_of(const nlohmann::ordered_json& entry) {
  Row row;
  for (size_t i = 0; i < COLUMNS.size(); ++i) {
    // One entry, one line: a multi-line commit message is folded.
    auto text = json_field_text(entry, COLUMNS[i].key);
    std::replace(text.begin(), text.end(), '\n', ' ');
    row[i] = text;
  }
  return row;
}

std::string line_of(const Row& row, const std::array<size_t, COLUMNS.size()>& widths) {
  std::string line;
  for (size_t i = 0; i < row.size(); ++i) {
    line += row[i];
    // The widths must come from the same rows, or this unsigned subtraction would wrap around. A
    // 2-character cell in a column of 7 gets 7 - 2 + 2 = 7 spaces; the last column gets none.
    if (i + 1 < row.size()) line += std::string(widths[i] - utf8_length(row[i]) + 2, ' ');
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

}  // namespace

std::string format_history_table(const nlohmann::ordered_json& entries) {
  if (!entries.is_array() || entries.empty()) return "No sync history.\n";
  std::vector<Row> rows{Row{}};
  for (size_t i = 0; i < COLUMNS.size(); ++i) rows[0][i] = COLUMNS[i].title;
  for (const auto& entry : entries) rows.push_back(row_of(entry));
  std::array<size_t, COLUMNS.size()> widths{};
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], utf8_length(row[i]));
  std::string table;
  for (const auto& row : rows) table += line_of(row, widths);
  return table;
}

}  // namespace vyn_sync::cli
