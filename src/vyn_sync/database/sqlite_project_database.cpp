/*
 * Implements the project, version, watermark and location parts of the SQLite store. Construction
 * prepares the file and its schema, then keeps one idle connection open beside a pool; each
 * operation after that borrows a pooled connection for its own duration. Batch saves run in one
 * transaction, while single statements commit by themselves. Group ids are normalised on the way
 * in and again on the way out. Location lookups first match without regard to ASCII case, then
 * narrow to the exact spelling when the caller asks for that.
 */
#include "vyn_sync/database/sqlite_project_database.hpp"

#include <map>

#include "vyn_sync/database/project_database_schema.hpp"
#include "vyn_sync/database/project_database_values.hpp"
#include "vyn_sync/platform/file_modes.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

// Runs on save and again on read, so a row that already holds " None " still comes out as "".
std::string clean_group_id(std::string_view group_id) {
  auto cleaned = trim(group_id);
  if (iequals(cleaned, "none") || iequals(cleaned, "null")) return "";
  return cleaned;
}

namespace {

// The sync thread, the control requests and a check-in at once.
constexpr std::size_t MAX_IDLE_CONNECTIONS = 4;

// Creates the directory and the schema, then returns the held connection.
SqliteConnection prepare_project_db(const std::filesystem::path& db_path) {
  // A bare file name has an empty parent path, and there is then no directory to create.
  if (db_path.has_parent_path()) std::filesystem::create_directories(db_path.parent_path());
  {
    // The block closes this connection before the lasting one is opened below.
    auto connection = open_project_db_connection(db_path);
    // Opening created the file, still empty; SQLite gives the files it keeps
    // beside it the same mode, so the history stays private whatever the umask.
    platform::remove_other_access(db_path);
    create_or_migrate_project_schema(connection);
  }
  return hold_project_db_open(db_path);
}

}  // namespace

// Members initialise in declaration order: db_path_ must be set before prepare_project_db reads
// it, and the schema must exist before the pool opens a connection. The pool's factory captures
// its own copy of the path, so it does not refer back to this object.
SQLiteProjectDatabase::SQLiteProjectDatabase(std::filesystem::path db_path, Logger logger)
    : db_path_(std::move(db_path)),
      logger_(std::move(logger)),
      log_index_keeper_(prepare_project_db(db_path_)),
      connections_([path = db_path_] { return open_project_db_connection(path); }, MAX_IDLE_CONNECTIONS) {}

// Callers that prepare statements or begin a transaction name the lease first. Locals are
// destroyed in reverse order, so the statement or transaction ends before the connection goes back
// to the pool.
SqliteConnectionLease SQLiteProjectDatabase::_connect() const { return connections_.acquire(); }

void SQLiteProjectDatabase::save_project(const ProjectData& project) { save_projects({project}); }

void SQLiteProjectDatabase::save_projects(const std::vector<ProjectData>& projects) {
  if (projects.empty()) return;
  auto lease = _connect();
  SqliteConnection& connection = *lease;
  SqliteTransaction transaction(connection);
  // A known project_id updates its row in place. When the list names the same id twice, the later
  // entry wins.
  auto upsert = connection.prepare(
      "INSERT INTO projects (project_id, name, ide, ide_version, updated_time, group_id) "
      "VALUES (?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(project_id) DO UPDATE SET name = excluded.name, ide = excluded.ide, "
      "ide_version = excluded.ide_version, updated_time = excluded.updated_time, group_id = excluded.group_id");
  for (const auto& project : projects) {
    upsert.bind_all(project.id, project.name, project.ide, project.ide_version, project.updated_time,
                    clean_group_id(project.group_id));
    upsert.run();
    // SQLite refuses new bindings on a statement that has been stepped but not reset.
    upsert.reset();
  }
  transaction.commit();
}

void SQLiteProjectDatabase::save_version(const std::string& project_id, const ProjectVersion& version,
                                         const std::string& location) {
  // The temporary lease lives until the end of the full expression, so the connection stays
  // borrowed during the upsert.
  upsert_version_row(*_connect(), project_id, version, location);
}

void SQLiteProjectDatabase::save_versions(const std::string& project_id, const std::vector<VersionLocation>& versions) {
  if (versions.empty()) return;
  auto lease = _connect();
  SqliteConnection& connection = *lease;
  SqliteTransaction transaction(connection);
  VersionRowUpsert upsert(connection);
  for (const auto& entry : versions) upsert.run(project_id, entry.version, entry.location);
  transaction.commit();
}

std::string SQLiteProjectDatabase::get_last_sync_timestamp() {
  // A database that has no watermark yet reads as "".
  return read_sync_state(*_connect(), LAST_SYNC_TIMESTAMP_KEY).value_or("");
}

void SQLiteProjectDatabase::set_last_sync_timestamp(const std::string& timestamp) {
  write_sync_state(*_connect(), LAST_SYNC_TIMESTAMP_KEY, timestamp);
}

std::vector<nlohmann::ordered_json> SQLiteProjectDatabase::get_history() {
  auto lease = _connect();
  SqliteConnection& connection = *lease;
  // The inner join leaves out versions whose project has no row in projects.
  auto statement = connection.prepare(
      "SELECT v.project_id, p.name, p.ide, p.ide_version, v.version_id, v.version, v.commit_message, "
      "v.file_name, v.file_size, v.updated_time, v.location, p.group_id "
      "FROM versions v JOIN projects p ON p.project_id = v.project_id "
      "ORDER BY v.updated_time DESC");
  std::vector<nlohmann::ordered_json> history;
  while (statement.step()) {
    nlohmann::ordered_json entry;
    entry["project_id"] = statement.text(0);
    entry["project_name"] = statement.text(1);
    entry["ide_type"] = statement.text(2);
    entry["ide_version"] = statement.text(3);
    entry["version_id"] = statement.text(4);
    entry["version"] = statement.text(5);
    entry["commit_message"] = statement.text(6);
    entry["file_name"] = statement.text(7);
    entry["file_size"] = statement.integer(8);
    entry["updated_time"] = statement.text(9);
    entry["location"] = statement.text(10);
    entry["group_id"] = clean_group_id(statement.text(11));
    history.push_back(std::move(entry));
  }
  return history;
}

// Rows are handed over as they are read, so the lease and the open statement last until the final
// visit returns. A visitor that calls back into this object gets a different connection.
void SQLiteProjectDatabase::for_each_version_location(
    const std::function<void(const std::string& version_id, const std::string& location)>& visit) {
  auto lease = _connect();
  SqliteConnection& connection = *lease;
  auto statement = connection.prepare("SELECT version_id, location FROM versions WHERE location <> ''");
  while (statement.step()) visit(statement.text(0), statement.text(1));
}

// The queries below compare locations with NOCASE, so the index on
// "location COLLATE NOCASE" serves them; NOCASE folds ASCII letters only, as
// location_key does. Exact matches are then kept apart in code.
std::vector<StoredLocationRow> SQLiteProjectDatabase::versions_at_location(const std::string& location,
                                                                           bool fold_case) {
  auto lease = _connect();
  SqliteConnection& connection = *lease;
  auto statement = connection.prepare(
      "SELECT project_id, version_id, updated_time, file_size, location FROM versions "
      "WHERE location = ? COLLATE NOCASE");
  statement.bind_all(location);
  std::vector<StoredLocationRow> rows;
  while (statement.step()) {
    StoredLocationRow row{statement.text(0), statement.text(1), statement.text(2), statement.integer(3),
                          statement.text(4)};
    // With "/s/A.zip" and "/s/a.zip" stored, asking for "/s/a.zip" yields both rows when fold_case
    // is set and only the second otherwise.
    if (fold_case || row.location == location) rows.push_back(std::move(row));
  }
  return rows;
}

// Returns a location once per row that records it, not once per group. For rows "A.zip", "a.zip",
// "a.zip" the group counts 3 and the spellings count 1 and 2: with fold_case the result is
// "A.zip", "a.zip", "a.zip"; without it only "a.zip" twice, since no other row has the exact
// spelling "A.zip".
std::vector<std::string> SQLiteProjectDatabase::shared_version_locations(bool fold_case) {
  auto lease = _connect();
  SqliteConnection& connection = *lease;
  // One walk of the index finds the (rare) folded locations two rows record;
  // each is then read whole.
  auto groups = connection.prepare(
      "SELECT location FROM versions WHERE location <> '' GROUP BY location COLLATE NOCASE HAVING COUNT(*) > 1");
  // SQLite may report any spelling from a group; whichever it picks, the NOCASE query below finds
  // the whole group again.
  std::vector<std::string> candidates;
  while (groups.step()) candidates.push_back(groups.text(0));
  std::vector<std::string> shared;
  auto rows = connection.prepare("SELECT location FROM versions WHERE location = ? COLLATE NOCASE");
  for (const auto& candidate : candidates) {
    rows.reset();
    rows.bind_all(candidate);
    std::map<std::string, int> spellings;
    while (rows.step()) ++spellings[rows.text(0)];
    for (const auto& [location, count] : spellings)
      for (int i = 0; i < count && (fold_case || count > 1); ++i) shared.push_back(location);
  }
  return shared;
}

// Blanks the location but keeps the row, so the version stays in the history while the location
// queries, which skip '', no longer see it. In the exact case the NOCASE term still lets the index
// find the candidates and the second term narrows them.
void SQLiteProjectDatabase::forget_version_location(const std::string& location, bool fold_case) {
  if (fold_case)
    _connect()->run("UPDATE versions SET location = '' WHERE location = ? COLLATE NOCASE", location);
  else
    _connect()->run("UPDATE versions SET location = '' WHERE location = ? COLLATE NOCASE AND location = ?", location,
                    location);
}

// Newest first; an unknown project gives an empty list.
std::vector<nlohmann::ordered_json> SQLiteProjectDatabase::get_versions_for_project(const std::string& project_id) {
  auto lease = _connect();
  SqliteConnection& connection = *lease;
  auto statement = connection.prepare(
      "SELECT version_id, updated_time, location, file_size FROM versions WHERE project_id = ? "
      "ORDER BY updated_time DESC");
  statement.bind_all(project_id);
  std::vector<nlohmann::ordered_json> versions;
  while (statement.step()) {
    nlohmann::ordered_json entry;
    entry["version_id"] = statement.text(0);
    entry["updated_time"] = statement.text(1);
    entry["location"] = statement.text(2);
    entry["file_size"] = statement.integer(3);
    versions.push_back(std::move(entry));
  }
  return versions;
}

// Leaves the project's own row in place, even when this was its last version. An unknown id
// deletes nothing and is not an error.
void SQLiteProjectDatabase::delete_version(const std::string& version_id) {
  _connect()->run("DELETE FROM versions WHERE version_id = ?", version_id);
}

}  // namespace vyn_sync
