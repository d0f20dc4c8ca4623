#include "vyn_sync/database/project_database_schema.hpp"

namespace vyn_sync {

namespace {

constexpr const char* EMPTY_TEXT_COLUMN = "TEXT NOT NULL DEFAULT ''";

constexpr const char* CREATE_PROJECTS = R"sql(
CREATE TABLE IF NOT EXISTS projects (
  project_id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  ide TEXT NOT NULL,
  ide_version TEXT NOT NULL,
  updated_time TEXT NOT NULL,
  group_id TEXT NOT NULL DEFAULT ''
))sql";

constexpr const char* CREATE_VERSIONS = R"sql(
CREATE TABLE IF NOT EXISTS versions (
  version_id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  version TEXT NOT NULL,
  commit_message TEXT NOT NULL DEFAULT '',
  file_name TEXT NOT NULL,
  file_size INTEGER NOT NULL,
  download_url TEXT NOT NULL,
  updated_time TEXT NOT NULL,
  location TEXT NOT NULL
))sql";

constexpr const char* CREATE_STATE_AND_STATUS = R"sql(
CREATE TABLE IF NOT EXISTS sync_state (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS settings_auth_status (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  username TEXT NOT NULL DEFAULT '',
  api_url TEXT NOT NULL DEFAULT '',
  ok INTEGER NOT NULL DEFAULT 0,
  state TEXT NOT NULL DEFAULT 'idle',
  message TEXT NOT NULL DEFAULT '',
  field_errors TEXT NOT NULL DEFAULT '',
  verified_at TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS settings_smb_status (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  network_path TEXT NOT NULL DEFAULT '',
  network_domain TEXT NOT NULL DEFAULT '',
  network_username TEXT NOT NULL DEFAULT '',
  ok INTEGER NOT NULL DEFAULT 0,
  state TEXT NOT NULL DEFAULT 'idle',
  message TEXT NOT NULL DEFAULT '',
  field_errors TEXT NOT NULL DEFAULT '',
  verified_at TEXT NOT NULL DEFAULT ''
))sql";

constexpr const char* CREATE_CHECKOUTS = R"sql(
CREATE TABLE IF NOT EXISTS project_checkouts (
  project_id TEXT PRIMARY KEY,
  project_name TEXT NOT NULL DEFAULT '',
  base_version_id TEXT NOT NULL,
  base_version TEXT NOT NULL DEFAULT '',
  source_location TEXT NOT NULL DEFAULT '',
  sandbox_root TEXT NOT NULL DEFAULT '',
  open_path TEXT NOT NULL DEFAULT '',
  ide_type TEXT NOT NULL DEFAULT '',
  ide_version TEXT NOT NULL DEFAULT '',
  vendor_id TEXT NOT NULL DEFAULT '',
  ide_config_id TEXT NOT NULL DEFAULT '',
  lock_message TEXT NOT NULL DEFAULT '',
  acquired_lock TEXT NOT NULL DEFAULT '',
  baseline_manifest TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT '',
  checkin_progress TEXT NOT NULL DEFAULT ''
))sql";

constexpr const char* CREATE_PLAIN_LOCKS = R"sql(
CREATE TABLE IF NOT EXISTS project_plain_locks (
  project_id TEXT PRIMARY KEY,
  lock TEXT NOT NULL
))sql";

constexpr const char* USUAL_SYNCHRONOUS = "PRAGMA synchronous = NORMAL";

}  // namespace

SqliteConnection open_project_db_connection(const std::filesystem::path& db_path) {
  SqliteConnection connection(db_path);
  connection.execute_script(USUAL_SYNCHRONOUS);
  connection.set_checkpoint_on_close(false);
  return connection;
}

DurableCommits::DurableCommits(SqliteConnection& connection) : connection_(connection) {
  connection_.execute_script("PRAGMA synchronous = FULL");
}

DurableCommits::~DurableCommits() {
  try {
    connection_.execute_script(USUAL_SYNCHRONOUS);
  } catch (const std::exception&) {
    // The connection then stays durable, only slower.
  }
}

SqliteConnection hold_project_db_open(const std::filesystem::path& db_path) {
  SqliteConnection connection(db_path);
  // The first read attaches the connection to the log and its index.
  connection.query_has_row("SELECT 1 FROM sqlite_master");
  return connection;
}

void create_or_migrate_project_schema(SqliteConnection& connection) {
  connection.execute_script("PRAGMA journal_mode = WAL");
  SqliteTransaction transaction(connection);
  connection.execute_script(CREATE_PROJECTS);
  connection.add_column_if_missing("projects", "group_id", EMPTY_TEXT_COLUMN);
  // Older versions wrote these words for "no group".
  connection.execute_script("UPDATE projects SET group_id = '' WHERE group_id IN ('None', 'null')");
  connection.execute_script(CREATE_VERSIONS);
  connection.add_column_if_missing("versions", "commit_message", EMPTY_TEXT_COLUMN);
  // Every sync reads each project's rows, newest first: without this index
  // each read scans every stored version of every project.
  connection.execute_script("CREATE INDEX IF NOT EXISTS versions_by_project ON versions (project_id, updated_time)");
  // Every sync looks for files that two rows record, and every checkout and
  // deletion asks who records a file: without this index each scans (and the
  // first sorts) every stored version. Letter case is folded so one index
  // serves shares, which compare names that way, and local folders.
  connection.execute_script("CREATE INDEX IF NOT EXISTS versions_by_location ON versions (location COLLATE NOCASE)");
  connection.execute_script(CREATE_STATE_AND_STATUS);
  connection.execute_script(CREATE_CHECKOUTS);
  connection.add_column_if_missing("project_checkouts", "acquired_lock", EMPTY_TEXT_COLUMN);
  connection.add_column_if_missing("project_checkouts", "checkin_progress", EMPTY_TEXT_COLUMN);
  connection.execute_script(CREATE_PLAIN_LOCKS);
  transaction.commit();
}

}  // namespace vyn_sync
