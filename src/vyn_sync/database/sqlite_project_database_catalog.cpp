// The offline catalog cache of the project database: group tree, filter
// options, the deployment the cache belongs to, and clearing it.
#include <array>

#include "vyn_sync/database/project_database_values.hpp"
#include "vyn_sync/database/sqlite_project_database.hpp"
#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/json_text.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

struct FilterList {
  const char* key;
  bool is_id_list;  // ids drop empty entries; names keep them beside their ids
};

// Drives both saving and reading, so a key missing from this table is dropped from the options in
// either direction.
constexpr std::array<FilterList, 4> FILTER_LISTS{{
    {"ides", false},
    {"vendors", false},
    {"vendor_ids", true},
    {"ide_config_ids", true},
}};

// For the strings " 12 ", "" and " ", an id list becomes ["12"], while a name list becomes ["12",
// "", ""]. The emptiness test comes after trimming, so blanks count as empty.
nlohmann::ordered_json cleaned_filter_list(const nlohmann::ordered_json& options, const FilterList& list) {
  auto cleaned = nlohmann::ordered_json::array();
  for (const auto& entry : json_field_list(options, list.key)) {
    auto text = trim(json_value_text(entry));
    if (!text.empty() || !list.is_id_list) cleaned.push_back(std::move(text));
  }
  return cleaned;
}

// The result carries every key of FILTER_LISTS in table order, including those the input lacks.
nlohmann::ordered_json cleaned_filter_options(const nlohmann::ordered_json& options) {
  nlohmann::ordered_json cleaned;
  for (const auto& list : FILTER_LISTS) cleaned[list.key] = cleaned_filter_list(options, list);
  return cleaned;
}

// The JSON value stored under `key`; absent when missing, empty or invalid.
std::optional<nlohmann::ordered_json> read_json_state(SqliteConnection& connection, const char* key,
                                                      const char* invalid_message, const Logger& logger) {
  auto text = read_sync_state(connection, key).value_or("");
  // Returning before the parse keeps a value that was simply not stored from being logged as
  // invalid JSON.
  if (text.empty()) return std::nullopt;
  return parse_stored_json(text, invalid_message, logger);
}

}  // namespace

// Null is stored as an empty array; any other value is written as given, and the check for an
// array happens on reading.
void SQLiteProjectDatabase::save_group_catalog(const nlohmann::ordered_json& groups) {
  write_sync_state(*_connect(), GROUP_CATALOG_KEY,
                   json_text(groups.is_null() ? nlohmann::ordered_json::array() : groups));
}

nlohmann::ordered_json SQLiteProjectDatabase::get_group_catalog() {
  auto lease = _connect();
  SqliteConnection& connection = *lease;
  auto groups = read_json_state(connection, GROUP_CATALOG_KEY, "Stored group_catalog is not valid JSON", logger_);
  // Valid JSON of another type, such as an object, also reads as an empty array, though without a
  // log entry.
  if (!groups || !groups->is_array()) return nlohmann::ordered_json::array();
  return *groups;
}

void SQLiteProjectDatabase::save_filter_options(const nlohmann::ordered_json& options) {
  write_sync_state(*_connect(), FILTER_OPTIONS_KEY, json_text(cleaned_filter_options(options)));
}

nlohmann::ordered_json SQLiteProjectDatabase::get_filter_options() {
  auto lease = _connect();
  SqliteConnection& connection = *lease;
  auto options = read_json_state(connection, FILTER_OPTIONS_KEY, "Stored filter_options is not valid JSON", logger_);
  // Cleaning again on read covers stored text of another shape. When nothing usable is stored, a
  // JSON null goes in and the lists come back empty.
  return cleaned_filter_options(options.value_or(nullptr));
}

// Trailing slashes are cut on reading as well as on writing, so a stored "host/" and "host" read
// alike.
std::string SQLiteProjectDatabase::get_project_cache_api_url() {
  return trim_trailing_slashes(read_sync_state(*_connect(), PROJECT_CACHE_API_URL_KEY).value_or(""));
}

void SQLiteProjectDatabase::set_project_cache_api_url(const std::string& api_url) {
  write_sync_state(*_connect(), PROJECT_CACHE_API_URL_KEY, trim_trailing_slashes(api_url));
}

// Tests for presence, not content: a stored sync_state row counts even if its value is an empty
// list. The API URL key is left out, so a database holding only that URL has no cached rows.
bool SQLiteProjectDatabase::project_cache_has_rows() {
  return _connect()->query_has_row(
      "SELECT 1 WHERE EXISTS (SELECT 1 FROM projects) OR EXISTS (SELECT 1 FROM versions) "
      "OR EXISTS (SELECT 1 FROM sync_state WHERE key IN (?, ?, ?))",
      GROUP_CATALOG_KEY, LAST_SYNC_TIMESTAMP_KEY, FILTER_OPTIONS_KEY);
}

// The ide and ide_version columns come out here as vendor_id and ide_config_id, whereas
// get_history returns the same columns as ide_type and ide_version.
std::vector<nlohmann::ordered_json> SQLiteProjectDatabase::get_projects() {
  auto lease = _connect();
  SqliteConnection& connection = *lease;
  auto statement = connection.prepare(
      "SELECT project_id, name, ide, ide_version, updated_time, group_id FROM projects ORDER BY name");
  std::vector<nlohmann::ordered_json> projects;
  while (statement.step()) {
    // Must start as an object: a default-constructed value is null, and get_ref to the object type
    // would throw.
    nlohmann::ordered_json project = nlohmann::ordered_json::object();
    // Room for these six keys and the two names a catalog adds, so that
    // thousands of rows do not each grow their key list step by step.
    project.get_ref<nlohmann::ordered_json::object_t&>().reserve(8);
    project["id"] = statement.text(0);
    project["name"] = statement.text(1);
    project["vendor_id"] = statement.text(2);
    project["ide_config_id"] = statement.text(3);
    project["updated_time"] = statement.text(4);
    project["group_id"] = clean_group_id(statement.text(5));
    projects.push_back(std::move(project));
  }
  return projects;
}

// One transaction removes the rows together with the watermark and URL that describe them, so a
// failure part way cannot commit a watermark without its projects. Checkouts and plain locks live
// in other tables and are not deleted here. Unlike project_cache_has_rows, this includes the API
// URL key.
void SQLiteProjectDatabase::clear_project_cache() {
  auto lease = _connect();
  SqliteConnection& connection = *lease;
  SqliteTransaction transaction(connection);
  connection.run("DELETE FROM versions");
  connection.run("DELETE FROM projects");
  connection.run("DELETE FROM sync_state WHERE key IN (?, ?, ?, ?)", GROUP_CATALOG_KEY, LAST_SYNC_TIMESTAMP_KEY,
                 PROJECT_CACHE_API_URL_KEY, FILTER_OPTIONS_KEY);
  transaction.commit();
}

}  // namespace vyn_sync
