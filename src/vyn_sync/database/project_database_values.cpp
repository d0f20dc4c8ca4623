/*
 * Writes and reads single rows of the project database. A version row goes through one prepared
 * upsert keyed by version_id, and the one-off function takes the same path with a statement that
 * lives for a single call. State entries use one-shot statements, and stored JSON text that fails
 * to parse becomes an absent value. No transaction is opened here, so grouping several writes is
 * up to the caller.
 */
#include "vyn_sync/database/project_database_values.hpp"
#include "vyn_sync/util/json_parse.hpp"

namespace vyn_sync {

namespace {

// A presigned URL is a bearer credential until it expires, and nothing reads
// the stored URL back to download with it: keep the address, drop the
// signed query (and any fragment).
std::string without_query(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace

VersionRowUpsert::VersionRowUpsert(SqliteConnection& connection)
    : statement_(connection.prepare(
          "INSERT INTO versions (version_id, project_id, version, commit_message, file_name, file_size, "
          "download_url, updated_time, location) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
          "ON CONFLICT(version_id) DO UPDATE SET project_id = excluded.project_id, version = excluded.version, "
          "commit_message = excluded.commit_message, file_name = excluded.file_name, "
          "file_size = excluded.file_size, download_url = excluded.download_url, "
          "updated_time = excluded.updated_time, location = excluded.location")) {}

void VersionRowUpsert::run(const std::string& project_id, const ProjectVersion& version, const std::string& location) {
  // The order must follow the column list of the INSERT, since the placeholders are matched by
  // position alone.
  statement_.bind_all(version.id, project_id, version.version, version.commitMessage, version.file_name,
                      version.file_size, without_query(version.download_url), version.updated_time, location);
  statement_.run();
  // SQLite refuses new bindings on a statement that has run and was not reset, so the next row
  // depends on this.
  statement_.reset();
}

void upsert_version_row(SqliteConnection& connection, const std::string& project_id, const ProjectVersion& version,
                        const std::string& location) {
  VersionRowUpsert(connection).run(project_id, version, location);
}

std::optional<std::string> read_sync_state(SqliteConnection& connection, std::string_view key) {
  return connection.query_text("SELECT value FROM sync_state WHERE key = ?", key);
}

void write_sync_state(SqliteConnection& connection, std::string_view key, std::string_view value) {
  connection.run(
      "INSERT INTO sync_state (key, value) VALUES (?, ?) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value);
}

std::optional<nlohmann::ordered_json> parse_stored_json(const std::string& text, const char* invalid_message,
                                                        const Logger& logger) {
  try {
    return parse_ordered_json_within(text);
  } catch (const std::exception&) {  // not JSON, or nested past the bound
    // The failure stops here: the caller sees the same nullopt for any unreadable text and only
    // the log keeps the reason.
    logger.exception("%s", invalid_message);
    return std::nullopt;
  }
}

}  // namespace vyn_sync
