/*
 * Runs SQLite's C calls behind objects that own the connection and the compiled statement. A
 * statement is prepared on construction, has its parameters bound, is stepped row by row and is
 * finalised on destruction. Result codes that signal failure become SqliteError, with the message
 * read from the connection. A statement borrows its connection, so the connection must outlive it.
 */
#include "vyn_sync/helpers/sqlite.hpp"

namespace vyn_sync {

namespace {
[[noreturn]] void fail(sqlite3* db, const std::string& action) {
  throw SqliteError(action + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}
}  // namespace

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr) != SQLITE_OK) {
    fail(db_, "SQLite prepare failed");
  }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

SqliteStatement& SqliteStatement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's view may end before the
  // statement is stepped.
  if (sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    fail(db_, "SQLite bind failed");
  }
  return *this;
}

SqliteStatement& SqliteStatement::bind_blob(int index, std::string_view value) {
  // A zero-length blob is still a blob, never NULL.
  int result = value.empty() ? sqlite3_bind_zeroblob(statement_, index, 0)
                             : sqlite3_bind_blob(statement_, index, value.data(), static_cast<int>(value.size()),
                                                 SQLITE_TRANSIENT);
  if (result != SQLITE_OK) fail(db_, "SQLite bind failed");
  return *this;
}

// Column reads are meaningful only after this returned true, and refer to that row until the next
// step.
bool SqliteStatement::step() {
  int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  fail(db_, "SQLite statement failed");
}

std::string SqliteStatement::column_text(int index) const {
  // Fetch the text before its size: the fetch may convert the value, and the byte count must
  // describe the converted form.
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
  // The explicit length keeps embedded NUL characters; an SQL NULL reads as "".
  return text ? std::string(text, sqlite3_column_bytes(statement_, index)) : std::string();
}

std::string SqliteStatement::column_blob(int index) const {
  auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, index));
  return data ? std::string(data, sqlite3_column_bytes(statement_, index)) : std::string();
}

SqliteConnection::SqliteConnection(const std::filesystem::path& path) {
  // SQLite takes file names as UTF-8, whatever the platform's native path encoding.
  auto utf8_path = path.u8string();
  if (sqlite3_open_v2(reinterpret_cast<const char*>(utf8_path.c_str()), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::string message = "SQLite cannot open " + path.string() + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    // A failed open can still leave a handle that needs closing; the message is built first
    // because it is read from that handle.
    sqlite3_close(db_);
    throw SqliteError(message);
  }
  sqlite3_busy_timeout(db_, static_cast<int>(std::chrono::milliseconds(BUSY_TIMEOUT).count()));
}

// sqlite3_close refuses while statements are unfinalised, so they must be destroyed first.
SqliteConnection::~SqliteConnection() { sqlite3_close(db_); }

void SqliteConnection::execute(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = std::string("SQLite statement failed: ") + (error ? error : sqlite3_errmsg(db_));
    // SQLite allocated this text, so SQLite's own free releases it, after the copy above.
    sqlite3_free(error);
    throw SqliteError(message);
  }
}

}  // namespace vyn_sync
