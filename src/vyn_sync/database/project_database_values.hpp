// Single statements on the project database's tables that more than one
// operation (or a caller with its own transaction) needs: the version upsert,
// the entries of the "sync_state" key/value table, and reading the JSON texts
// stored in columns.
// Thread-safety: each call works on the connection it is given.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "vyn_sync/database/project_types.hpp"
#include "vyn_sync/logging/logger.hpp"
#include "vyn_sync/sqlite/sqlite_connection.hpp"

namespace vyn_sync {

// Inserts the version row or replaces every other column of it, "project_id"
// included. The file extension is not stored, nor the query of the download
// URL, which carries its signature.
void upsert_version_row(SqliteConnection& connection, const std::string& project_id, const ProjectVersion& version,
                        const std::string& location);

// The same upsert prepared once, for writing many rows on one connection.
class VersionRowUpsert {
 public:
  explicit VersionRowUpsert(SqliteConnection& connection);
  void run(const std::string& project_id, const ProjectVersion& version, const std::string& location);

 private:
  SqliteStatement statement_;
};

// The value stored under `key`; absent when there is no row.
std::optional<std::string> read_sync_state(SqliteConnection& connection, std::string_view key);
// Inserts or replaces the value under `key`.
void write_sync_state(SqliteConnection& connection, std::string_view key, std::string_view value);

// Parses stored JSON text. Text that does not parse is logged at error level
// as `invalid_message` with the parser's details and reads as absent.
std::optional<nlohmann::ordered_json> parse_stored_json(const std::string& text, const char* invalid_message,
                                                        const Logger& logger);

}  // namespace vyn_sync
