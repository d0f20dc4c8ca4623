// Values the project database keeps beside its rows: the entries of the
// "sync_state" key/value table and the JSON texts stored in columns.
// Thread-safety: each call works on the connection it is given.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "vyn_sync/helpers/logger.hpp"
#include "vyn_sync/helpers/sqlite_connection.hpp"

namespace vyn_sync {

// The value stored under `key`; absent when there is no row.
std::optional<std::string> read_sync_state(SqliteConnection& connection, std::string_view key);
// Inserts or replaces the value under `key`.
void write_sync_state(SqliteConnection& connection, std::string_view key, std::string_view value);

// Parses stored JSON text. Text that does not parse is logged at error level
// as `invalid_message` with the parser's details and reads as absent.
std::optional<nlohmann::ordered_json> parse_stored_json(const std::string& text, const char* invalid_message,
                                                        const Logger& logger);

}  // namespace vyn_sync
