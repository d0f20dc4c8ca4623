/*
 * Reads and upserts texts in the sync_state table and parses stored JSON, turning a parse error
 * into an absent value.
 */
#include "vyn_sync/project_database_values.hpp"

namespace vyn_sync {

std::optional<std::string> read_sync_state(SqliteConnection& connection, std::string_view key) {
  return connection.query_text("SELECT value FROM sync_state WHERE key = ?", key);
}

void write_sync_state(SqliteConnection& connection, std::string_view key, std::string_view value) {
  // One statement inserts or replaces, so no read is needed first; ON CONFLICT relies on key being
  // unique.
  connection.run(
      "INSERT INTO sync_state (key, value) VALUES (?, ?) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value);
}

std::optional<nlohmann::ordered_json> parse_stored_json(const std::string& text, const char* invalid_message,
                                                        const Logger& logger) {
  // Empty text is a parse error too, while the text null gives a present JSON null.
  try {
    return nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::parse_error&) {
    logger.exception("%s", invalid_message);
    return std::nullopt;
  }
}

}  // namespace vyn_sync
