/*
 * Runs SQLiteProjectDatabase against real files in a temporary directory, from migration of older
 * files to rows that must outlive a killed process. The fixture opens its database on the first
 * call of db(), so a test can first put an older or unusable file in its place. Values are written
 * through the class and read back either through it or through a separate raw connection, which
 * shows what is really stored. The uninstall check, has_local_checkout_states, is tested without
 * the fixture, since it must answer from a file path alone and leave the directory as it was.
 */
#include "vyn_sync/database/sqlite_project_database.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "vyn_sync/database/project_database_schema.hpp"
#include "vyn_sync/sqlite/sqlite_connection.hpp"

namespace vyn_sync {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// Owns a fresh directory for the life of the object and removes it with its contents at the end,
// so tests running side by side do not meet in the same files.
class TempDir {
 public:
  TempDir() {
    // The text must be a writable string, because mkdtemp replaces the six X characters in place
    // with the unique part of the name.
    std::string pattern = (fs::temp_directory_path() / "projectdb-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Collects the paths of files and folders at all depths, so comparing two listings reveals files
// that SQLite adds or removes beside a database. It compares names and not contents.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) names.insert(entry.path().string());
  return names;
}

// Derives the other fields from the id, so an expected value can be read off it: "p1" gives ide
// "vendor-p1" and ide_version "cfg-p1". The timestamp is the same for each project.
ProjectData project(const std::string& id, const std::string& name, const std::string& group_id = "") {
  return {.id = id,
          .name = name,
          .ide = "vendor-" + id,
          .ide_version = "cfg-" + id,
          .updated_time = "2024-01-01T00:00:00Z",
          .group_id = group_id};
}

// The file size is above 4,294,967,295, so a column or conversion limited to 32 bits would show
// up. The URL carries a query string for the test that expects it to be cut off before storing.
ProjectVersion version(const std::string& id, const std::string& updated_time, const std::string& message = "") {
  return {.id = id,
          .version = "v" + id,
          .file_name = id + ".zip",
          .file_size = 5'000'000'000,
          .download_url = "https://s3.example.invalid/" + id + "?X-Amz-Credential=AK%2F1&X-Amz-Signature=5ec4e7",
          .updated_time = updated_time,
          .commitMessage = message};
}

// Fills each text field with something non-empty, so a column that is swapped or left out on
// saving breaks the round-trip comparison. The caller chooses updated_at because listings are
// ordered by it, and without a lock argument acquired_lock stays absent.
ProjectCheckoutState checkout(const std::string& project_id, const std::string& updated_at,
                              std::optional<json> lock = std::nullopt) {
  ProjectCheckoutState state;
  state.project_id = project_id;
  state.project_name = "Name " + project_id;
  state.base_version_id = "ver-" + project_id;
  state.base_version = "3";
  state.source_location = "/data/" + project_id + ".zip";
  state.sandbox_root = "/data/checkouts/" + project_id;
  state.open_path = "/data/checkouts/" + project_id + "/p.ap17";
  state.ide_type = "siemens";
  state.ide_version = "tia-17";
  state.vendor_id = "siemens";
  state.ide_config_id = "tia-17";
  state.lock_message = "working";
  state.acquired_lock = std::move(lock);
  state.baseline_manifest = "{\"files\": []}";
  state.created_at = "2024-05-01T10:00:00.000000Z";
  state.updated_at = updated_at;
  return state;
}

// Keeps the order of the rows, so one comparison checks both content and sorting. at() throws when
// a row lacks the key, which fails the test instead of yielding an empty text.
std::vector<std::string> column_of(const std::vector<ordered_json>& rows, const char* key) {
  std::vector<std::string> values;
  for (const auto& row : rows) values.push_back(row.at(key).get<std::string>());
  return values;
}

class ProjectDatabaseTest : public ::testing::Test {
 protected:
  fs::path db_path() const { return dir_.path() / "data" / "project_sync.db"; }
  // Opens on first use and then returns the same instance. A test that prepares a file at
  // db_path() has to do so before its first call, or the constructor will already have created a
  // current one.
  SQLiteProjectDatabase& db() {
    if (!db_) db_ = std::make_unique<SQLiteProjectDatabase>(db_path());
    return *db_;
  }
  // Writes a raw sync_state value, as a damaged or foreign file would hold it.
  void put_state(const std::string& key, const std::string& value) {
    // Makes sure the file and its tables exist before the raw connection below writes to
    // sync_state.
    db();
    SqliteConnection(db_path()).run("INSERT OR REPLACE INTO sync_state (key, value) VALUES (?, ?)", key, value);
  }
  // Reads through a connection of its own, past the cleaning done by the class. The "<no row>"
  // text keeps a missing row apart from a row that holds an empty string.
  std::string raw_text(const std::string& sql, const std::string& key) {
    return SqliteConnection(db_path()).query_text(sql, key).value_or("<no row>");
  }

  // Declared before db_ because members are destroyed in reverse order: the database closes first,
  // and its directory is removed afterwards.
  TempDir dir_;
  std::unique_ptr<SQLiteProjectDatabase> db_;
};

// --- Opening and migrating -------------------------------------------------

void create_older_file(const fs::path& path) {
  // SQLite creates a missing database file but not a missing directory, so the directory has to
  // come first.
  fs::create_directories(path.parent_path());
  SqliteConnection old(path);
  // This layout lacks projects.group_id, versions.commit_message and the acquired_lock and
  // checkin_progress columns of project_checkouts. One row in each table shows whether adding the
  // columns keeps the data.
  old.execute_script(R"sql(
    CREATE TABLE projects (project_id TEXT PRIMARY KEY, name TEXT NOT NULL, ide TEXT NOT NULL,
                           ide_version TEXT NOT NULL, updated_time TEXT NOT NULL);
    CREATE TABLE versions (version_id TEXT PRIMARY KEY, project_id TEXT NOT NULL, version TEXT NOT NULL,
                           file_name TEXT NOT NULL, file_size INTEGER NOT NULL, download_url TEXT NOT NULL,
                           updated_time TEXT NOT NULL, location TEXT NOT NULL);
    CREATE TABLE sync_state (key TEXT PRIMARY KEY, value TEXT NOT NULL);
    CREATE TABLE project_checkouts (project_id TEXT PRIMARY KEY, project_name TEXT NOT NULL DEFAULT '',
      base_version_id TEXT NOT NULL, base_version TEXT NOT NULL DEFAULT '',
      source_location TEXT NOT NULL DEFAULT '', sandbox_root TEXT NOT NULL DEFAULT '',
      open_path TEXT NOT NULL DEFAULT '', ide_type TEXT NOT NULL DEFAULT '', ide_version TEXT NOT NULL DEFAULT '',
      vendor_id TEXT NOT NULL DEFAULT '', ide_config_id TEXT NOT NULL DEFAULT '',
      lock_message TEXT NOT NULL DEFAULT '', baseline_manifest TEXT NOT NULL DEFAULT '',
      created_at TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL DEFAULT '');
    INSERT INTO projects VALUES ('p1', 'Old project', 'siemens', 'tia-16', '2023-01-01T00:00:00Z');
    INSERT INTO versions VALUES ('v1', 'p1', '1', 'a.zip', 42, 'https://x.invalid/a', '2023-01-02T00:00:00Z', '/s/a.zip');
    INSERT INTO sync_state VALUES ('last_sync_timestamp', '2023-01-02T00:00:00Z');
    INSERT INTO project_checkouts (project_id, project_name, base_version_id, sandbox_root, updated_at)
      VALUES ('p1', 'Old project', 'v1', '/c/p1', '2023-01-03T00:00:00Z');
  )sql");
}

TEST_F(ProjectDatabaseTest, OlderFileGainsTheNewColumnsAndKeepsEveryRow) {
  // Has to run before the first db() call, which would otherwise create a current file and leave
  // nothing to migrate.
  create_older_file(db_path());

  auto& database = db();
  SqliteConnection check(db_path());
  for (auto [table, column] : {std::pair{"projects", "group_id"},
                               {"versions", "commit_message"},
                               {"project_checkouts", "acquired_lock"},
                               {"project_checkouts", "checkin_progress"}}) {
    auto names = check.column_names(table);
    EXPECT_NE(std::find(names.begin(), names.end(), column), names.end()) << table << "." << column;
  }
  auto history = database.get_history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["project_name"], "Old project");
  EXPECT_EQ(history[0]["file_size"], 42);
  // Rows from before the migration have no value for the added columns, and they must read as
  // empty text so that callers need no special case.
  EXPECT_EQ(history[0]["commit_message"], "");
  EXPECT_EQ(history[0]["group_id"], "");
  EXPECT_EQ(database.get_last_sync_timestamp(), "2023-01-02T00:00:00Z");
  auto state = database.get_checkout_state("p1");
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->sandbox_root, "/c/p1");
  EXPECT_FALSE(state->acquired_lock.has_value());
  EXPECT_EQ(state->checkin, CheckinProgress{});

  // Opening again finds nothing left to do.
  SQLiteProjectDatabase again(db_path());
  EXPECT_EQ(again.get_history().size(), 1u);
}

TEST_F(ProjectDatabaseTest, OpeningRewritesTheNoGroupWordsOfOlderVersions) {
  fs::create_directories(db_path().parent_path());
  {
    // The enclosing block closes this connection before db() opens the same file.
    SqliteConnection old(db_path());
    // The projects table already has group_id here, so the rewriting must not depend on the column
    // having just been added. "None" and "null" become empty, while the real id "g7" stays.
    old.execute_script(R"sql(
      CREATE TABLE projects (project_id TEXT PRIMARY KEY, name TEXT NOT NULL, ide TEXT NOT NULL,
        ide_version TEXT NOT NULL, updated_time TEXT NOT NULL, group_id TEXT NOT NULL DEFAULT '');
      INSERT INTO projects VALUES ('a', 'A', 'i', 'v', 't', 'None'), ('b', 'B', 'i', 'v', 't', 'null'),
                                  ('c', 'C', 'i', 'v', 't', 'g7');
    )sql");
  }
  db();
  EXPECT_EQ(raw_text("SELECT group_id FROM projects WHERE project_id = ?", "a"), "");
  EXPECT_EQ(raw_text("SELECT group_id FROM projects WHERE project_id = ?", "b"), "");
  EXPECT_EQ(raw_text("SELECT group_id FROM projects WHERE project_id = ?", "c"), "g7");
}

TEST_F(ProjectDatabaseTest, ConstructionFailsWhenTheDirectoryCannotBeMade) {
  // A directory cannot be created below a regular file, so this path fails whatever rights the
  // user running the test has.
  std::ofstream(dir_.path() / "plain-file") << "x";
  EXPECT_ANY_THROW(SQLiteProjectDatabase(dir_.path() / "plain-file" / "project_sync.db"));
}

// --- Projects, versions and history -----------------------------------------

TEST(CleanGroupId, Table) {
  // The text is trimmed first and then compared as a whole without regard to letter case. " NULL "
  // therefore becomes empty, while "nonesuch" and "None of them" merely begin with the word and
  // are kept.
  const std::pair<const char*, const char*> cases[] = {
      {"None", ""},
      {" NULL ", ""},
      {"null", ""},
      {"nUlL", ""},
      {"", ""},
      {" g1 ", "g1"},
      {"nonesuch", "nonesuch"},
      {"None of them", "None of them"},
  };
  for (auto [input, expected] : cases) EXPECT_EQ(clean_group_id(input), expected) << "'" << input << "'";
}

TEST_F(ProjectDatabaseTest, ProjectsAreStoredWithCleanedGroupIdsAndListedByName) {
  db().save_project(project("p1", "beta", "None"));
  db().save_project(project("p2", "Alpha", " NULL "));
  db().save_project(project("p3", "alpha", " g1 "));
  EXPECT_EQ(raw_text("SELECT group_id FROM projects WHERE project_id = ?", "p1"), "");

  auto projects = db().get_projects();
  EXPECT_EQ(column_of(projects, "name"), (std::vector<std::string>{"Alpha", "alpha", "beta"}));
  EXPECT_EQ(column_of(projects, "group_id"), (std::vector<std::string>{"", "g1", ""}));
  // The ide and ide_version fields of ProjectData come back under the keys vendor_id and
  // ide_config_id. The comparison is on text, so the key order is fixed as well.
  EXPECT_EQ(projects[0].dump(), R"({"id":"p2","name":"Alpha","vendor_id":"vendor-p2","ide_config_id":"cfg-p2",)"
                                R"("updated_time":"2024-01-01T00:00:00Z","group_id":""})");

  auto renamed = project("p1", "gamma", "g2");
  renamed.ide = "beckhoff";
  renamed.lock = json{{"resourceId", "p1"}};
  // The id is already known, so this updates the row: there are still three projects, and the new
  // name "gamma" keeps it last in the list.
  db().save_project(renamed);
  projects = db().get_projects();
  EXPECT_EQ(projects.size(), 3u);
  EXPECT_EQ(projects[2]["name"], "gamma");
  EXPECT_EQ(projects[2]["vendor_id"], "beckhoff");
  EXPECT_EQ(projects[2]["group_id"], "g2");
}

TEST_F(ProjectDatabaseTest, AListingIsSavedInOneGoAndUpdatesKnownProjects) {
  db().save_project(project("p1", "old name", "g1"));
  db().save_projects({project("p1", "One", "None"), project("p2", "Two", " g2 "), project("p3", "Three", "")});

  auto projects = db().get_projects();
  // The listing has renamed p1 from "old name" to "One". Sorted by name, the order is One, Three,
  // Two, hence p1, p3, p2.
  EXPECT_EQ(column_of(projects, "id"), (std::vector<std::string>{"p1", "p3", "p2"}));
  EXPECT_EQ(column_of(projects, "group_id"), (std::vector<std::string>{"", "", "g2"}));
}

TEST_F(ProjectDatabaseTest, HistoryJoinsProjectsNewestFirstAndSkipsVersionsWithoutProject) {
  db().save_project(project("p1", "One", "g1"));
  db().save_version("p1", version("v1", "2024-01-01T00:00:00Z", "first"), "/s/v1.zip");
  db().save_version("p1", version("v2", "2024-03-01T00:00:00Z"), "/s/v2.zip");
  // No project "ghost" is saved, yet the version must be accepted. Its date lies between those of
  // v1 and v2, so it would appear in the middle of the history if the join let it through.
  db().save_version("ghost", version("v3", "2024-02-01T00:00:00Z"), "/s/v3.zip");

  auto history = db().get_history();
  EXPECT_EQ(column_of(history, "version_id"), (std::vector<std::string>{"v2", "v1"}));
  // The helper puts a "v" before the id, so the id "v1" has the version text "vv1".
  EXPECT_EQ(history[1].dump(),
            R"({"project_id":"p1","project_name":"One","ide_type":"vendor-p1","ide_version":"cfg-p1",)"
            R"("version_id":"v1","version":"vv1","commit_message":"first","file_name":"v1.zip",)"
            R"("file_size":5000000000,"updated_time":"2024-01-01T00:00:00Z","location":"/s/v1.zip","group_id":"g1"})");
  EXPECT_EQ(raw_text("SELECT download_url FROM versions WHERE version_id = ?", "v1"), "https://s3.example.invalid/v1")
      << "the signature of a presigned URL is not kept";
  // The orphan is still stored for its own project.
  EXPECT_EQ(column_of(db().get_versions_for_project("ghost"), "version_id"), (std::vector<std::string>{"v3"}));
}

TEST_F(ProjectDatabaseTest, SavingAKnownVersionIdMovesItToTheNewProject) {
  db().save_project(project("p1", "One"));
  db().save_project(project("p2", "Two"));
  db().save_version("p1", version("v1", "2024-01-01T00:00:00Z"), "/s/old.zip");
  // The version id identifies the row by itself, without the project. Saving "v1" under p2
  // therefore replaces the row of p1, including its location, instead of adding a second one.
  db().save_version("p2", version("v1", "2024-01-05T00:00:00Z", "moved"), "/s/new.zip");

  EXPECT_TRUE(db().get_versions_for_project("p1").empty());
  auto versions = db().get_versions_for_project("p2");
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(
      versions[0].dump(),
      R"({"version_id":"v1","updated_time":"2024-01-05T00:00:00Z","location":"/s/new.zip","file_size":5000000000})");
  // The listing for one project has no commit message, so the new message is checked through the
  // history.
  EXPECT_EQ(db().get_history()[0]["commit_message"], "moved");
}

TEST_F(ProjectDatabaseTest, VersionsForProjectAreNewestFirstAndCanBeDeleted) {
  db().save_version("p1", version("a", "2024-01-02T00:00:00Z"), "/a");
  db().save_version("p1", version("b", "2024-01-03T00:00:00Z"), "/b");
  db().save_version("p1", version("c", "2024-01-01T00:00:00Z"), "/c");
  db().save_version("p2", version("d", "2024-01-04T00:00:00Z"), "/d");
  EXPECT_EQ(column_of(db().get_versions_for_project("p1"), "version_id"), (std::vector<std::string>{"b", "a", "c"}));

  db().delete_version("a");
  // Deleting an unknown id must pass silently and leave the other rows alone.
  db().delete_version("not-there");
  EXPECT_EQ(column_of(db().get_versions_for_project("p1"), "version_id"), (std::vector<std::string>{"b", "c"}));
}

// Which rows record a file, exactly or with letter case folded (a share),
// and which files more than one row records; forgetting clears only those
// rows' locations.
TEST_F(ProjectDatabaseTest, RowsSharingALocationAreFoundAndForgotten) {
  // Rows a and b record the same path, c differs from them in letter case alone, and d has a path
  // to itself. Rows e and f have an empty location, which means no file is recorded, so they must
  // not count as sharing one.
  db().save_version("p1", version("a", "t"), "/s/Line/1/f.zap");
  db().save_version("p2", version("b", "t"), "/s/Line/1/f.zap");
  db().save_version("p3", version("c", "t"), "/s/LINE/1/f.zap");
  db().save_version("p4", version("d", "t"), "/s/Other/1/f.zap");
  db().save_version("p5", version("e", "t"), "");
  db().save_version("p6", version("f", "t"), "");
  auto ids_at = [&](const std::string& location, bool fold_case) {
    std::vector<std::string> ids;
    for (const auto& row : db().versions_at_location(location, fold_case)) ids.push_back(row.version_id);
    // Sorted here because the order in which matching rows are returned is not part of what this
    // test checks.
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  EXPECT_EQ(ids_at("/s/Line/1/f.zap", false), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ids_at("/s/line/1/F.zap", true), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ids_at("/s/line/1/F.zap", false), std::vector<std::string>{});
  EXPECT_EQ(db().versions_at_location("/s/Other/1/f.zap", false).front().project_id, "p4");

  auto shared = [&](bool fold_case) {
    auto locations = db().shared_version_locations(fold_case);
    std::sort(locations.begin(), locations.end());
    return locations;
  };
  // One entry comes back per row and not per distinct path, so a and b give the same text twice.
  // With case folded c joins them in its own spelling, and it sorts first because "I" comes before
  // "i".
  EXPECT_EQ(shared(false), (std::vector<std::string>{"/s/Line/1/f.zap", "/s/Line/1/f.zap"}));
  EXPECT_EQ(shared(true), (std::vector<std::string>{"/s/LINE/1/f.zap", "/s/Line/1/f.zap", "/s/Line/1/f.zap"}));

  db().forget_version_location("/s/Line/1/f.zap", false);
  EXPECT_EQ(ids_at("/s/LINE/1/f.zap", true), std::vector<std::string>{"c"});
  // Forgetting empties the location and keeps the row: a and b now stand beside e and f, which
  // were empty from the start. Row c was spared because the match was exact.
  EXPECT_EQ(ids_at("", false), (std::vector<std::string>{"a", "b", "e", "f"}));
  db().forget_version_location("/s/line/1/f.zap", true);
  EXPECT_TRUE(shared(true).empty());
}

TEST_F(ProjectDatabaseTest, SavingSeveralVersionsAtOnceStoresEachAsSavingOneDoes) {
  // Row a exists before the batch, so the batch has to replace one row and add another in the same
  // call. The empty batch after it must change nothing.
  db().save_version("p1", version("a", "2024-01-01T00:00:00Z"), "/old-a");
  db().save_versions("p1",
                     {{version("a", "2024-01-02T00:00:00Z"), "/a"}, {version("b", "2024-01-03T00:00:00Z"), "/b"}});
  db().save_versions("p1", {});
  auto versions = db().get_versions_for_project("p1");
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].dump(),
            R"({"version_id":"b","updated_time":"2024-01-03T00:00:00Z","location":"/b","file_size":5000000000})");
  EXPECT_EQ(versions[1].dump(),
            R"({"version_id":"a","updated_time":"2024-01-02T00:00:00Z","location":"/a","file_size":5000000000})");
}

// --- Sync state and the catalog cache ---------------------------------------

TEST_F(ProjectDatabaseTest, WatermarkAndCacheUrl) {
  // A watermark that was never set reads as empty text, not as an error.
  EXPECT_EQ(db().get_last_sync_timestamp(), "");
  db().set_last_sync_timestamp("2024-06-01T00:00:00Z");
  EXPECT_EQ(db().get_last_sync_timestamp(), "2024-06-01T00:00:00Z");

  EXPECT_EQ(db().get_project_cache_api_url(), "");
  db().set_project_cache_api_url("  https://api.example.invalid/v1// ");
  // Surrounding spaces and both trailing slashes are gone, so addresses that differ in these alone
  // compare equal.
  EXPECT_EQ(db().get_project_cache_api_url(), "https://api.example.invalid/v1");
  // Written past the setter, so this shows that reading cleans the value too.
  put_state(PROJECT_CACHE_API_URL_KEY, " https://other.invalid/ ");
  EXPECT_EQ(db().get_project_cache_api_url(), "https://other.invalid");
  db().set_project_cache_api_url("");
  // Clearing the address leaves a row with an empty value; a deleted row would read as "<no row>"
  // here.
  EXPECT_EQ(raw_text("SELECT value FROM sync_state WHERE key = ?", PROJECT_CACHE_API_URL_KEY), "");
}

TEST_F(ProjectDatabaseTest, CacheHasRowsCountsCatalogDataButNotTheApiUrl) {
  EXPECT_FALSE(db().project_cache_has_rows());
  db().set_project_cache_api_url("https://api.example.invalid");
  // The address tells where cached data came from and is not cached data itself, so setting it
  // must not make the cache count as filled.
  EXPECT_FALSE(db().project_cache_has_rows());

  using Fill = std::function<void(SQLiteProjectDatabase&)>;
  // Each entry fills one kind of catalog data and nothing else, so a kind left out of the check or
  // of the clearing fails under its own name. An empty catalog or an empty options object also
  // counts, because it is a saved answer.
  const std::pair<const char*, Fill> fills[] = {
      {"project", [](auto& d) { d.save_project(project("p1", "One")); }},
      {"version", [](auto& d) { d.save_version("p1", version("v1", "t"), "/v1"); }},
      {"watermark", [](auto& d) { d.set_last_sync_timestamp("t"); }},
      {"group catalog", [](auto& d) { d.save_group_catalog(ordered_json::array()); }},
      {"filter options", [](auto& d) { d.save_filter_options(ordered_json::object()); }},
  };
  for (const auto& [name, fill] : fills) {
    fill(db());
    EXPECT_TRUE(db().project_cache_has_rows()) << name;
    // Clearing between the entries is needed for the next one to prove anything, since leftover
    // data would already make the check true.
    db().clear_project_cache();
    EXPECT_FALSE(db().project_cache_has_rows()) << name;
  }
}

TEST_F(ProjectDatabaseTest, ClearingTheCacheKeepsCheckoutsAndStatusRows) {
  db().save_project(project("p1", "One"));
  db().save_version("p1", version("v1", "t"), "/v1");
  db().set_last_sync_timestamp("t");
  db().set_project_cache_api_url("https://api.example.invalid");
  db().save_group_catalog(ordered_json::array({{{"id", "g1"}}}));
  db().save_filter_options({{"ides", {"TIA"}}, {"ide_config_ids", {"tia"}}});
  db().save_checkout_state(checkout("p1", "2024-05-01T10:00:00.000000Z"));
  db().save_settings_auth_status({{"ok", true}, {"state", "success"}, {"username", "u"}});
  db().save_settings_smb_status({{"ok", true}, {"state", "success"}, {"network_path", "\\\\srv\\share"}});

  // Clearing covers what can be fetched again, and the API address with it. Checkouts describe
  // local work and the two status rows describe settings, so they have to stay.
  db().clear_project_cache();

  EXPECT_FALSE(db().project_cache_has_rows());
  EXPECT_TRUE(db().get_history().empty());
  EXPECT_TRUE(db().get_versions_for_project("p1").empty());
  EXPECT_EQ(db().get_project_cache_api_url(), "");
  EXPECT_EQ(db().get_group_catalog(), ordered_json::array());
  EXPECT_EQ(db().get_filter_options()["ides"], ordered_json::array());
  EXPECT_TRUE(db().get_checkout_state("p1").has_value());
  EXPECT_EQ(db().get_settings_auth_status()["ok"], true);
  EXPECT_EQ(db().get_settings_smb_status()["network_path"], "\\\\srv\\share");
}

TEST_F(ProjectDatabaseTest, GroupCatalogRoundTripsAndReadsUnusableValuesAsEmpty) {
  // The groups are in neither id nor name order, and one name is not ASCII, so sorting or damage
  // to the text on the way would show in the dump.
  ordered_json groups = ordered_json::array();
  groups.push_back({{"id", "g2"}, {"name", "Zeta"}, {"subGroups", ordered_json::array({{{"id", "g3"}}})}});
  groups.push_back({{"id", "g1"}, {"name", "Ärger"}});
  db().save_group_catalog(groups);
  EXPECT_EQ(db().get_group_catalog().dump(), groups.dump()) << "order of groups and keys is kept";

  db().save_group_catalog(nullptr);
  // A null catalog is stored as an empty list, so the stored text remains valid JSON.
  EXPECT_EQ(raw_text("SELECT value FROM sync_state WHERE key = ?", GROUP_CATALOG_KEY), "[]");

  // An empty text, an object in place of a list, and broken JSON each read as an empty catalog
  // instead of throwing.
  for (const char* stored : {"", "{\"id\": \"g1\"}", "not json"}) {
    put_state(GROUP_CATALOG_KEY, stored);
    EXPECT_EQ(db().get_group_catalog(), ordered_json::array()) << stored;
  }
}

TEST_F(ProjectDatabaseTest, FilterOptionsKeepAnEmptyNameAtItsIdsPosition) {
  // Names and ids are lists matched by position. The blank first vendor name stays as "" so that
  // "Beta" remains at index 1 beside the id "b"; dropping it would put "Beta" beside "a". The
  // blank third id is dropped.
  db().save_filter_options(
      {{"vendor_ids", {" a ", "b", "  "}}, {"vendors", {" ", " Beta "}}, {"ides", {"TIA Portal"}}});
  EXPECT_EQ(db().get_filter_options().dump(),
            R"({"ides":["TIA Portal"],"vendors":["","Beta"],"vendor_ids":["a","b"],"ide_config_ids":[]})");
  // The stored text has a space after each comma and colon, unlike dump(), so the raw comparison
  // needs its own spelling.
  EXPECT_EQ(raw_text("SELECT value FROM sync_state WHERE key = ?", FILTER_OPTIONS_KEY),
            R"({"ides": ["TIA Portal"], "vendors": ["", "Beta"], "vendor_ids": ["a", "b"], "ide_config_ids": []})");

  const auto empty = R"({"ides":[],"vendors":[],"vendor_ids":[],"ide_config_ids":[]})";
  // The last value is valid JSON, but "ides" holds a text where a list belongs. That one field
  // reads as empty, and the result still has its four keys.
  for (const char* stored : {"", "[1, 2]", "{broken", R"({"ides": "TIA"})"}) {
    put_state(FILTER_OPTIONS_KEY, stored);
    EXPECT_EQ(db().get_filter_options().dump(), empty) << stored;
  }
  put_state(FILTER_OPTIONS_KEY, R"({"vendor_ids": ["", " x "], "vendors": [" ", "X"]})");
  EXPECT_EQ(db().get_filter_options().dump(),
            R"({"ides":[],"vendors":["","X"],"vendor_ids":["x"],"ide_config_ids":[]})")
      << "reading cleans as saving does";
}

TEST_F(ProjectDatabaseTest, InvalidStoredJsonIsLoggedWithItsOwnMessage) {
  auto log_dir = dir_.path() / "logs";
  // Has to exist before the reads below, whose messages it collects. Encryption is off so that the
  // file can be searched as plain text.
  LoggingManager logging("sync_client", log_dir, LogLevel::debug, 100, 5, /*encrypted=*/false);
  put_state(GROUP_CATALOG_KEY, "{broken");
  put_state(FILTER_OPTIONS_KEY, "{broken");
  db().get_group_catalog();
  db().get_filter_options();
  // Written as raw SQL because the values are not valid JSON. The tables exist already, since
  // put_state opened the database, and the reading functions look for the row with id 1.
  SqliteConnection(db_path()).execute_script(
      "INSERT INTO settings_auth_status (id, field_errors) VALUES (1, '[oops');"
      "INSERT INTO settings_smb_status (id, field_errors) VALUES (1, 'oops]');");
  EXPECT_EQ(db().get_settings_auth_status()["field_errors"], ordered_json::array());
  EXPECT_EQ(db().get_settings_smb_status()["field_errors"], ordered_json::array());
  auto log_file = logging.get_log_file_path();
  // Closed before the file is read, so that the messages are on disk by then.
  logging.close();

  std::stringstream text;
  text << std::ifstream(log_file).rdbuf();
  for (const char* message :
       {"Stored group_catalog is not valid JSON", "Stored filter_options is not valid JSON",
        "Stored settings auth field_errors is not valid JSON", "Stored settings SMB field_errors is not valid JSON"}) {
    EXPECT_NE(text.str().find(message), std::string::npos) << message;
  }
  // nlohmann's exception text contains the word parse_error, so finding it shows that the cause
  // was logged and not just the fixed message.
  EXPECT_NE(text.str().find("parse_error"), std::string::npos) << "details of the parse failure are logged";
}

// --- Settings status rows ---------------------------------------------------

TEST_F(ProjectDatabaseTest, FreshDatabaseAnswersTheUnverifiedStatuses) {
  // No status row has been saved yet, so the answer is a complete default with the same keys as a
  // saved one. Callers can read each field without checking for a row.
  EXPECT_EQ(db().get_settings_auth_status().dump(),
            R"({"ok":false,"state":"idle","username":"","api_url":"","message":"Authentication not verified",)"
            R"("field_errors":[],"verified_at":""})");
  EXPECT_EQ(db().get_settings_smb_status().dump(),
            R"({"ok":false,"state":"idle","network_path":"","network_domain":"","network_username":"",)"
            R"("message":"SMB connection not verified","field_errors":[],"verified_at":""})");
}

TEST_F(ProjectDatabaseTest, StatusRowsAreCleanedOnSaveAndReadBackInOrder) {
  ordered_json auth;
  auth["ok"] = false;
  auth["state"] = "mfa_required";
  auth["username"] = "  alice ";
  auth["api_url"] = " https://api.example.invalid/// ";
  auth["message"] = " Enter the code ";
  auth["field_errors"] = {"password"};
  // This key is part of the input but must not come back: the full dump below has no mfa_session.
  // The dump also shows that username and address are trimmed, while the message keeps its spaces.
  auth["mfa_session"] = "secret-session";
  auth["verified_at"] = "2024-05-01T10:00:00.000000+00:00";
  db().save_settings_auth_status(auth);
  EXPECT_EQ(
      db().get_settings_auth_status().dump(),
      R"({"ok":false,"state":"mfa_required","username":"alice","api_url":"https://api.example.invalid",)"
      R"("message":" Enter the code ","field_errors":["password"],"verified_at":"2024-05-01T10:00:00.000000+00:00"})");

  // A save replaces the whole status. The blank state falls back to "idle", and fields left out do
  // not keep their earlier values: the message and the "password" entry from the first save are
  // gone.
  db().save_settings_auth_status({{"ok", true}, {"state", ""}});
  auto saved = db().get_settings_auth_status();
  EXPECT_EQ(saved["ok"], true);
  EXPECT_EQ(saved["state"], "idle");
  EXPECT_EQ(saved["message"], "") << "a saved row is not the unverified default";
  EXPECT_EQ(saved["field_errors"], ordered_json::array());

  db().save_settings_smb_status({{"ok", true},
                                 {"state", "success"},
                                 {"network_path", " \\\\srv\\share\\sync "},
                                 {"network_domain", " CORP "},
                                 {"network_username", " bob "},
                                 {"field_errors", ordered_json::array()},
                                 {"verified_at", "t"}});
  // Backslashes are escaped once more in JSON text, so the four at the start stand for the two in
  // the stored path.
  EXPECT_EQ(db().get_settings_smb_status().dump(),
            R"({"ok":true,"state":"success","network_path":"\\\\srv\\share\\sync","network_domain":"CORP",)"
            R"("network_username":"bob","message":"","field_errors":[],"verified_at":"t"})");
  EXPECT_EQ(db().get_settings_auth_status()["ok"], true) << "the two rows are independent";
}

// --- Checkouts --------------------------------------------------------------

TEST_F(ProjectDatabaseTest, CheckoutRoundTripsWithItsLockStoredAsSortedJson) {
  // Plain nlohmann json keeps its keys sorted, so the stored text begins with creationTimestamp
  // although service is written first here. Equal locks thus give equal text.
  json lock = {{"service", "SYNC_CLIENT"}, {"resourceId", "p1"}, {"creationTimestamp", "2024-05-01T10:00:00Z"}};
  auto state = checkout("p1", "2024-05-01T10:00:00.000000Z", lock);
  db().save_checkout_state(state);
  EXPECT_EQ(db().get_checkout_state("p1"), state);
  EXPECT_EQ(raw_text("SELECT acquired_lock FROM project_checkouts WHERE project_id = ?", "p1"),
            R"({"creationTimestamp": "2024-05-01T10:00:00Z", "resourceId": "p1", "service": "SYNC_CLIENT"})");
  EXPECT_FALSE(db().get_checkout_state("other").has_value());
}

TEST_F(ProjectDatabaseTest, CheckinProgressRoundTripsAndUnusableTextReadsAsNotStarted) {
  auto state = checkout("p1", "t");
  state.checkin = {.stage = CheckinStage::UPLOAD_STARTED,
                   .version_id = "ver-new",
                   .upload_id = "up-1",
                   .artifact = "/data/uploads/7031/p.zip",
                   .file_name = "p.zip",
                   .file_size = 5'000'000'000,
                   .commit_message = "fix",
                   .sandbox_fingerprint = "ab12",
                   .started_at = "2024-05-01T10:00:00.000000+00:00"};
  db().save_checkout_state(state);
  EXPECT_EQ(db().get_checkout_state("p1"), state);
  state.checkin.stage = CheckinStage::VERSION_CREATED;
  // The upload result is known from this stage on, so the second round trip covers a progress
  // value that has one, and the first covers a value without.
  state.checkin.upload = ordered_json{{"version_id", "ver-new"}, {"file_size", 5'000'000'000}};
  db().save_checkout_state(state);
  EXPECT_EQ(db().get_checkout_state("p1"), state);
  state.checkin = {};
  db().save_checkout_state(state);
  // Progress that is reset to its default is stored as empty text and not as a JSON object of
  // empty fields.
  EXPECT_EQ(raw_text("SELECT checkin_progress FROM project_checkouts WHERE project_id = ?", "p1"), "");

  // The last value is a well-formed object, but its stage name is unknown. It must read as not
  // started, just like a value that cannot be parsed.
  for (const char* stored : {"[1]", "{bad", R"({"stage": "uploading", "version_id": "x"})"}) {
    SCOPED_TRACE(stored);
    SqliteConnection(db_path()).run("UPDATE project_checkouts SET checkin_progress = ? WHERE project_id = 'p1'",
                                    std::string(stored));
    EXPECT_EQ(db().get_checkout_state("p1")->checkin.stage, CheckinStage::NOT_STARTED);
  }
}

TEST_F(ProjectDatabaseTest, CheckoutWithoutUsableLockReadsBackWithAbsentLock) {
  db().save_checkout_state(checkout("none", "t"));
  EXPECT_EQ(raw_text("SELECT acquired_lock FROM project_checkouts WHERE project_id = ?", "none"), "{}");
  // An empty lock object reads back as no lock, because "{}" is also what a checkout without a
  // lock stores. The difference between the two does not survive saving.
  db().save_checkout_state(checkout("empty", "t", json::object()));

  for (const char* stored : {"", "[1]", "\"text\"", "{bad"}) {
    // The stored text becomes part of the project id, so the four rows have different keys. With
    // "none" and "empty" that makes the six counted below. Columns not named here take their
    // defaults.
    SqliteConnection(db_path()).run(
        "INSERT OR REPLACE INTO project_checkouts (project_id, base_version_id, "
        "acquired_lock) VALUES (?, 'v', ?)",
        std::string("raw") + stored, stored);
  }
  for (const auto& state : db().get_all_checkout_states()) {
    EXPECT_FALSE(state.acquired_lock.has_value()) << state.project_id;
  }
  EXPECT_EQ(db().get_all_checkout_states().size(), 6u);
}

TEST_F(ProjectDatabaseTest, CheckoutsAreReplacedWholeListedNewestFirstAndDeleted) {
  db().save_checkout_state(checkout("a", "2024-05-01T10:00:00.000000Z"));
  db().save_checkout_state(checkout("b", "2024-05-03T10:00:00.000000Z"));
  db().save_checkout_state(checkout("c", "2024-05-02T10:00:00.000000Z"));
  // Row a was the oldest and now gets the newest updated_at, so it must move from last to first.
  // The expected order a, b, c follows the dates May 4, 3 and 2.
  auto updated = checkout("a", "2024-05-04T10:00:00.000000Z", json{{"resourceId", "a"}});
  updated.created_at = "2024-05-04T09:00:00.000000Z";
  updated.open_path = "/elsewhere";
  db().save_checkout_state(updated);

  std::vector<std::string> order;
  for (const auto& state : db().get_all_checkout_states()) order.push_back(state.project_id);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(db().get_checkout_state("a"), updated) << "created_at is replaced as well";

  db().delete_checkout_state("b");
  EXPECT_FALSE(db().get_checkout_state("b").has_value());
  EXPECT_EQ(db().get_all_checkout_states().size(), 2u);
}

TEST_F(ProjectDatabaseTest, PlainLocksAreKeptPerProjectAcrossReopeningUntilDeleted) {
  json first = {{"resourceId", "p1"}, {"creationTimestamp", "t1"}};
  json second = {{"resourceId", "p1"}, {"creationTimestamp", "t2"}};
  db().save_plain_lock("p1", first);
  db().save_plain_lock("p1", second);
  db().save_plain_lock("p2", first);
  // A checkout for the same project is saved and deleted to show that this leaves the plain lock
  // untouched.
  db().save_checkout_state(checkout("p1", "t"));
  db().delete_checkout_state("p1");

  // A second instance reads from the file, so the lock it finds cannot come from the memory of the
  // first. It must find the later of the two locks saved for p1.
  SQLiteProjectDatabase reopened(db_path());
  EXPECT_EQ(reopened.get_plain_lock("p1"), second);
  reopened.delete_plain_lock("p1");
  EXPECT_FALSE(reopened.get_plain_lock("p1").has_value());
  EXPECT_EQ(reopened.get_plain_lock("p2"), first);
  EXPECT_FALSE(reopened.get_plain_lock("unknown").has_value());
}

// --- The uninstall check ----------------------------------------------------

TEST(HasLocalCheckoutStates, AnswersFalseForWhatIsNoCheckoutDatabaseAndCreatesNothing) {
  TempDir dir;
  fs::create_directories(dir.path() / "folder.db");
  {
    SqliteConnection other(dir.path() / "other.db");
    other.execute_script("CREATE TABLE projects (project_id TEXT PRIMARY KEY)");
  }
  // The temporary object creates the tables and closes at once, which leaves a proper database
  // with no checkout in it.
  SQLiteProjectDatabase(dir.path() / "empty.db");
  // Taken once the test files are in place. SQLite by default creates a database that it is asked
  // to open and does not find, so the comparison at the end would reveal a "missing.db" made by
  // the check.
  const auto before = listing(dir.path());

  for (const char* name : {"missing.db", "folder.db", "other.db", "empty.db"}) {
    EXPECT_FALSE(has_local_checkout_states(dir.path() / name)) << name;
  }
  EXPECT_FALSE(has_local_checkout_states(""));
  EXPECT_EQ(listing(dir.path()), before);
}

// SIGKILL cannot be caught, so no destructor or exit handler runs and SQLite gets no chance to
// fold its log into the file. The _exit call keeps the promise not to return should raise fail.
[[noreturn]] void kill_self() {
  raise(SIGKILL);
  _exit(1);
}

// Runs `work` in a child process; `work` ends with kill_self() while its
// objects are still alive, as a crash would end the service.
void run_in_killed_child(const std::function<void()>& work) {
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    work();
    // Reached when the work returns without killing itself. The child must not go on to run the
    // rest of the test program, and its normal exit makes the signal check below fail in the
    // parent.
    _exit(1);
  }
  int status = 0;
  // Waiting also ensures that the child is gone, and with it its file locks, before the caller
  // opens the database.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// The check answers and leaves the folder exactly as it found it.
void expect_checkouts_untouched(const fs::path& dir, const fs::path& db_path, bool expected) {
  // Recorded before the call, because the check reads the database and could otherwise leave a log
  // or index file beside it unnoticed.
  const auto before = listing(dir);
  EXPECT_EQ(has_local_checkout_states(db_path), expected);
  EXPECT_EQ(listing(dir), before);
}

TEST(HasLocalCheckoutStates, SeesCheckoutsWhileTheServiceRunsAfterItStoppedAndAfterACrash) {
  TempDir dir;
  // Characters that mean something in a URI must not change which file is read.
  auto path = dir.path() / "Data dir #1?x=%20" / "project_sync.db";
  {
    SQLiteProjectDatabase database(path);
    database.save_checkout_state(checkout("p1", "t"));
    // Running, and another connection is in the middle of removing it.
    auto writer = open_project_db_connection(path);
    // This transaction is never committed. The check must answer from the last committed state, in
    // which p1 is still checked out, and must not be held up by the open write. The row is still
    // expected after the block ends.
    SqliteTransaction writing(writer);
    writer.run("DELETE FROM project_checkouts");
    expect_checkouts_untouched(dir.path(), path, true);
  }
  // Stopped: the log was folded into the file and removed.
  ASSERT_FALSE(fs::exists(path.string() + "-wal"));
  expect_checkouts_untouched(dir.path(), path, true);

  // Crashed: the log with the last commits is still beside the file.
  run_in_killed_child([&] {
    // Opened inside the child, since SQLite connections must not be carried across a fork. The
    // block above has already closed those of the parent.
    SQLiteProjectDatabase database(path);
    database.delete_checkout_state("p1");
    kill_self();
  });
  ASSERT_TRUE(fs::exists(path.string() + "-wal"));
  // The main file held p1 when the service stopped, and the delete was committed by the process
  // that was killed. The answer false therefore depends on reading the log as well as the file.
  expect_checkouts_untouched(dir.path(), path, false);
  run_in_killed_child([&] {
    SQLiteProjectDatabase database(path);
    database.save_checkout_state(checkout("p2", "t"));
    kill_self();
  });
  // The opposite case: the new checkout was committed just before the kill, and missing it would
  // report local work as absent.
  expect_checkouts_untouched(dir.path(), path, true);
}

TEST(HasLocalCheckoutStates, ReportsAFileThatIsNotADatabase) {
  TempDir dir;
  // The content lacks the SQLite file header. Such a file must raise an error, because answering
  // false would claim that there are no checkouts when nothing could be read.
  std::ofstream(dir.path() / "project_sync.db") << std::string(4096, 'x');
  EXPECT_THROW(has_local_checkout_states(dir.path() / "project_sync.db"), SqliteError);
}

// --- Concurrency and durability ---------------------------------------------

TEST_F(ProjectDatabaseTest, ConcurrentWritersLoseNothingAndFailNothing) {
  constexpr int THREADS = 4;
  constexpr int ROWS = 150;
  // Creates the instance before the threads start. The even threads call db() themselves, and its
  // first-use creation is not guarded against two threads at once.
  db();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      SQLiteProjectDatabase second_instance(db_path());  // as a second process would
      // Odd threads write through their own instance and even ones share the instance of the
      // fixture, so both ways of competing for the file occur in the same run.
      auto& target = t % 2 ? second_instance : db();
      const auto project_id = "p" + std::to_string(t);
      try {
        target.save_project(project(project_id, "Project " + project_id));
        for (int i = 0; i < ROWS; ++i) {
          auto id = project_id + "-" + std::to_string(i);
          target.save_version(project_id, version(id, "2024-01-01T00:00:00Z"), "/" + id);
          // Uses the version id as the project id, so each of these checkouts is a row of its own.
          // It happens for i = 0, 10, up to 140, which is 15 times per thread and 60 in total,
          // matching 4 * 150 / 10 below.
          if (i % 10 == 0) target.save_checkout_state(checkout(id, "t"));
          // The threads all write this same key, so here they compete for one row and not just for
          // the file.
          if (i % 10 == 5) target.set_last_sync_timestamp(id);
          if (i % 10 == 7) target.get_history();
        }
      } catch (const std::exception& error) {
        // The exception has to be caught inside the thread, because one that leaves a thread
        // function ends the whole process.
        ++failures;
        ADD_FAILURE() << error.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(db().get_history().size(), static_cast<size_t>(THREADS * ROWS));
  for (int t = 0; t < THREADS; ++t) {
    EXPECT_EQ(db().get_versions_for_project("p" + std::to_string(t)).size(), static_cast<size_t>(ROWS));
  }
  EXPECT_EQ(db().get_all_checkout_states().size(), static_cast<size_t>(THREADS * ROWS / 10));
}

TEST_F(ProjectDatabaseTest, CommittedRowsSurviveTheProcessBeingKilled) {
  run_in_killed_child([&] {
    // The child opens its own instance, and the parent has not called db() yet, so no open
    // connection is shared across the fork.
    SQLiteProjectDatabase in_child(db_path());
    in_child.save_project(project("p1", "One"));
    for (int i = 0; i < 200; ++i) in_child.save_version("p1", version(std::to_string(i), "t"), "/x");
    in_child.save_checkout_state(checkout("p1", "t"));
    kill_self();
  });
  ASSERT_TRUE(fs::exists(db_path().string() + "-wal")) << "the rows were not yet folded into the file";
  // This first db() call opens the file together with the log left behind, so the 200 versions and
  // the checkout have to be recovered from the two.
  EXPECT_EQ(db().get_history().size(), 200u);
  EXPECT_TRUE(db().get_checkout_state("p1").has_value());
}

}  // namespace
}  // namespace vyn_sync
