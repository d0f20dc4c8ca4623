// The project database: one SQLite file ("project_sync.db") holding the
// synchronised projects and version files, the sync watermark, the cached
// catalog and which deployment it belongs to, the last settings check
// results, every project checkout and the locks taken without one.
//
// Every operation borrows a connection from the object's pool, commits when
// it wrote and gives it back, also on failure. The object also holds one
// idle connection that runs no statements and keeps the log's index valid
// (see project_database_schema.hpp). SQLite errors (locked past the 5-second busy wait, disk full, a
// damaged file) are thrown as SqliteError and not logged here. Stored JSON
// that does not parse is logged and read as its empty form.
//
// Thread-safety: safe to call from any number of threads and processes at
// once; SQLite's file locks serialise writers. Operations are not combined
// into larger transactions, so a reader may see a sync half applied.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "vyn_sync/database/project_database.hpp"
#include "vyn_sync/logging/logger.hpp"
#include "vyn_sync/sqlite/sqlite_connection.hpp"
#include "vyn_sync/sqlite/sqlite_connection_pool.hpp"

namespace vyn_sync {

inline constexpr int SETTINGS_AUTH_STATUS_ID = 1;
inline constexpr int SETTINGS_SMB_STATUS_ID = 1;
inline constexpr const char* PROJECT_CACHE_API_URL_KEY = "project_cache_api_url";
inline constexpr const char* FILTER_OPTIONS_KEY = "filter_options";
inline constexpr const char* LAST_SYNC_TIMESTAMP_KEY = "last_sync_timestamp";
inline constexpr const char* GROUP_CATALOG_KEY = "group_catalog";

// A group id as stored: trimmed, and "" for "none"/"null" in any case.
std::string clean_group_id(std::string_view group_id);

class SQLiteProjectDatabase final : public ProjectDatabase,
                                    public ProjectCatalogCache,
                                    public SettingsStatusStore,
                                    public PlainLockStore {
 public:
  // Creates the file's directory and the tables, or adds the columns an
  // older file lacks. Throws when either fails.
  explicit SQLiteProjectDatabase(std::filesystem::path db_path, Logger logger = Logger());

  SQLiteProjectDatabase(const SQLiteProjectDatabase&) = delete;
  SQLiteProjectDatabase& operator=(const SQLiteProjectDatabase&) = delete;

  const std::filesystem::path& db_path() const { return db_path_; }

  // ProjectDatabase
  void save_project(const ProjectData& project) override;
  void save_projects(const std::vector<ProjectData>& projects) override;
  void save_version(const std::string& project_id, const ProjectVersion& version, const std::string& location) override;
  // One connection and one transaction for all of them.
  void save_versions(const std::string& project_id, const std::vector<VersionLocation>& versions) override;
  std::string get_last_sync_timestamp() override;
  void set_last_sync_timestamp(const std::string& timestamp) override;
  std::vector<nlohmann::ordered_json> get_history() override;
  void for_each_version_location(
      const std::function<void(const std::string& version_id, const std::string& location)>& visit) override;
  std::vector<StoredLocationRow> versions_at_location(const std::string& location, bool fold_case) override;
  std::vector<std::string> shared_version_locations(bool fold_case) override;
  void forget_version_location(const std::string& location, bool fold_case) override;
  std::vector<nlohmann::ordered_json> get_versions_for_project(const std::string& project_id) override;
  void delete_version(const std::string& version_id) override;
  void save_checkout_state(const ProjectCheckoutState& state) override;
  std::optional<ProjectCheckoutState> get_checkout_state(const std::string& project_id) override;
  std::vector<ProjectCheckoutState> get_all_checkout_states() override;
  void delete_checkout_state(const std::string& project_id) override;

  // ProjectCatalogCache
  void save_group_catalog(const nlohmann::ordered_json& groups) override;
  nlohmann::ordered_json get_group_catalog() override;
  void save_filter_options(const nlohmann::ordered_json& options) override;
  nlohmann::ordered_json get_filter_options() override;
  std::string get_project_cache_api_url() override;
  void set_project_cache_api_url(const std::string& api_url) override;
  bool project_cache_has_rows() override;
  std::vector<nlohmann::ordered_json> get_projects() override;
  void clear_project_cache() override;

  // SettingsStatusStore
  void save_settings_auth_status(const nlohmann::ordered_json& status) override;
  nlohmann::ordered_json get_settings_auth_status() override;
  void save_settings_smb_status(const nlohmann::ordered_json& status) override;
  nlohmann::ordered_json get_settings_smb_status() override;

  // PlainLockStore
  void save_plain_lock(const std::string& project_id, const nlohmann::json& lock) override;
  std::optional<nlohmann::json> get_plain_lock(const std::string& project_id) override;
  void delete_plain_lock(const std::string& project_id) override;

 private:
  SqliteConnectionLease _connect() const;

  std::filesystem::path db_path_;
  Logger logger_;
  // Idle for the object's lifetime; see hold_project_db_open.
  SqliteConnection log_index_keeper_;
  // Declared after the keeper so its connections close first: the keeper,
  // closing last, folds the log into the file.
  SqliteConnectionPool connections_;
};

// Whether the database at `db_path` holds at least one checkout, for the
// uninstall check of the command line. Reads the file read-only and never
// creates or changes a file: false for a missing path, a directory, or a
// database without the checkouts table. Throws SqliteError when the file
// cannot be read as a database.
bool has_local_checkout_states(const std::filesystem::path& db_path);

}  // namespace vyn_sync
