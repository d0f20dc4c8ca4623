// Rows per second for recording downloaded versions: the project database's
// save_version (one connection and one commit per row, as a sync does it)
// beside the same upserts in one transaction on one connection, measured in
// the same run. Two more per-row variants show what the connection settings
// buy: SQLite's defaults (rollback journal, synchronous=FULL) and the
// write-ahead log with a checkpoint on every close.
//
// Usage: bench_project_database [rows] [directory]   (defaults: 2000, the temp dir)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "vyn_sync/database/project_database_schema.hpp"
#include "vyn_sync/database/project_database_values.hpp"
#include "vyn_sync/database/sqlite_project_database.hpp"
#include "vyn_sync/sqlite/sqlite_connection.hpp"

namespace fs = std::filesystem;
using namespace vyn_sync;

namespace {

constexpr int SLOW_ROWS = 300;

ProjectVersion version_row(int index) {
  auto id = "version-" + std::to_string(index);
  return {.id = id,
          .version = std::to_string(index),
          .file_name = id + ".zip",
          .file_size = 1'000'000 + index,
          .download_url = "https://bucket.s3.example.invalid/" + id + "?X-Amz-Signature=0123456789abcdef",
          .updated_time = "2024-01-01T00:00:00.000000Z",
          .commitMessage = "Version " + std::to_string(index)};
}

std::string location_of(int index) { return "/var/lib/sync-client/data/projects/p/" + std::to_string(index) + ".zip"; }

double seconds_for(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A new database file with the schema and nothing else.
void fresh_database(const fs::path& path) {
  for (auto suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path.string() + suffix);
  SQLiteProjectDatabase{path};
}

// `work` timed on a fresh database file.
double measure(const fs::path& path, const std::function<void(const fs::path&)>& work) {
  fresh_database(path);
  return seconds_for([&] { work(path); });
}

void per_row_with_connection(const fs::path& path, int rows, const std::function<SqliteConnection()>& connect) {
  for (int i = 0; i < rows; ++i) {
    auto connection = connect();
    upsert_version_row(connection, "p", version_row(i), location_of(i));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 2000;
  const fs::path dir = fs::path(argc > 2 ? argv[2] : fs::temp_directory_path().string()) / "bench_project_database";
  fs::create_directories(dir);
  const auto path = dir / "project_sync.db";
  const auto rollback_path = dir / "rollback.db";

  const double one_transaction = measure(path, [&](const fs::path& file) {
    auto connection = open_project_db_connection(file);
    SqliteTransaction transaction(connection);
    for (int i = 0; i < rows; ++i) upsert_version_row(connection, "p", version_row(i), location_of(i));
    transaction.commit();
  });
  const double shipped = measure(path, [&](const fs::path& file) {
    SQLiteProjectDatabase database(file);
    for (int i = 0; i < rows; ++i) database.save_version("p", version_row(i), location_of(i));
  });
  const int slow_rows = std::min(rows, SLOW_ROWS);
  const double without_keeper = measure(path, [&](const fs::path& file) {
    per_row_with_connection(file, slow_rows, [&] { return open_project_db_connection(file); });
  });
  // The same schema, switched back to SQLite's default rollback journal.
  fresh_database(rollback_path);
  SqliteConnection(rollback_path).execute_script("PRAGMA journal_mode = DELETE");
  const double sqlite_defaults = seconds_for(
      [&] { per_row_with_connection(rollback_path, slow_rows, [&] { return SqliteConnection(rollback_path); }); });

  auto line = [&](const char* name, int count, double seconds) {
    std::printf("%-62s %5d rows %9.0f rows/s %7.1fx\n", name, count, count / seconds,
                (seconds / count) / (one_transaction / rows));
  };
  std::printf("Recording versions; files in %s\n", dir.string().c_str());
  std::printf("%-62s %5s %14s %8s\n", "", "", "", "slower");
  line("one transaction, one connection (peer)", rows, one_transaction);
  line("save_version: connection per row (WAL, NORMAL, index held)", rows, shipped);
  line("connection per row, WAL, NORMAL, index not held", slow_rows, without_keeper);
  line("connection per row, SQLite defaults (rollback journal, FULL)", slow_rows, sqlite_defaults);
  fs::remove_all(dir);
  return 0;
}
