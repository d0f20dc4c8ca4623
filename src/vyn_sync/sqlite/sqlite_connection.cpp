/*
 * Ties SQLite handles to C++ objects and turns failing result codes into SqliteError. A connection
 * is opened from a path or a URI, both ending in one private constructor, and prepare passes its
 * raw handle on to a statement. The caller then binds, steps, reads columns while a row is
 * current, and resets before binding again. A transaction holds its connection by reference, so
 * the connection must outlive it. The schema helpers are built on prepare and execute_script.
 */
#include "vyn_sync/sqlite/sqlite_connection.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace vyn_sync {

namespace {

// SQLite keeps the message and extended code of the latest failure on the connection, so this must
// run before another call on the same handle replaces them. Without a handle only the plain code
// can be explained.
[[noreturn]] void throw_error(sqlite3* db, int code) {
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw SqliteError(db ? sqlite3_extended_errcode(db) : code, message ? message : "unknown SQLite error");
}

bool is_uri_safe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/' || c == ':';
}

bool only_blanks_or_semicolons(const char* text) {
  for (; *text; ++text) {
    if (*text != ';' && *text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') return false;
  }
  return true;
}

int open_flags(const SqliteOpenOptions& options) {
  // EXRESCODE makes the calls return extended result codes from the open onwards. NOMUTEX drops
  // SQLite's own locking, which is why a connection may not be used by two threads at once.
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  return flags | (options.read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
}

// SQLite takes file names as UTF-8 on every system.
std::string utf8(const std::filesystem::path& path, bool generic) {
  // u8string gives char8_t text in C++20, which does not convert to std::string, so the bytes are
  // copied over one by one.
  auto text = generic ? path.generic_u8string() : path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

// Example: "C:/a b#1.db" with the query "mode=ro" becomes "file:/C:/a%20b%231.db?mode=ro". A "?"
// in the file name turns into %3F and so cannot start the query. The query itself is appended
// unescaped, so the caller must pass it ready for use.
std::string sqlite_file_uri(const std::filesystem::path& path, std::string_view query) {
  std::string generic = utf8(path, /*generic=*/true);
  // A drive-letter path ("C:/x") needs a leading "/" to be a URI path.
  if (!generic.empty() && generic.front() != '/') generic.insert(generic.begin(), '/');
  std::string uri = "file:";
  // The bytes are taken as unsigned so that those above 127 print as two hex digits: "é" is the
  // two UTF-8 bytes C3 A9 and gives "%C3%A9".
  for (unsigned char c : generic) {
    if (is_uri_safe(c)) {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  if (!query.empty()) uri.append("?").append(query);
  return uri;
}

std::string quote_sql_identifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    // A quote inside the name is doubled, so it cannot end the identifier early: a"b becomes
    // "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
  const char* tail = nullptr;
  // The length is passed because a string_view need not end in a zero byte. SQLite compiles the
  // first statement and points tail at whatever follows it.
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, &tail);
  if (rc != SQLITE_OK) throw_error(db, rc);
  std::string rest = tail ? std::string(tail, sql.data() + sql.size() - tail) : std::string();
  // Empty or comment-only text prepares without an error but yields no statement, hence the null
  // check. A second statement, or even a comment after the first one, shows up in the rest and is
  // refused.
  if (statement_ == nullptr || !only_blanks_or_semicolons(rest.c_str())) {
    // The destructor does not run for a constructor that throws, so the statement has to be
    // released here. Finalizing null does nothing.
    sqlite3_finalize(statement_);
    throw SqliteError(SQLITE_MISUSE, "expected exactly one SQL statement");
  }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

// The source is left with a null statement, so its destructor has nothing to release and the
// handle is finalized once.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

void SqliteStatement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go
  // away before the statement is stepped.
  int rc = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) throw_error(db_, rc);
}

void SqliteStatement::bind(int index, std::int64_t number) {
  int rc = sqlite3_bind_int64(statement_, index, number);
  if (rc != SQLITE_OK) throw_error(db_, rc);
}

void SqliteStatement::bind(int index, double number) {
  int rc = sqlite3_bind_double(statement_, index, number);
  if (rc != SQLITE_OK) throw_error(db_, rc);
}

void SqliteStatement::bind(int index, std::nullptr_t) {
  int rc = sqlite3_bind_null(statement_, index);
  if (rc != SQLITE_OK) throw_error(db_, rc);
}

bool SqliteStatement::step() {
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_error(db_, rc);
}

void SqliteStatement::run() {
  while (step()) {
  }
}

// sqlite3_reset reports the failure of the last step again. That one was already thrown by step,
// so the result is ignored. Bound values survive a reset until they are bound anew.
void SqliteStatement::reset() { sqlite3_reset(statement_); }

void SqliteStatement::bind_blob(int index, std::string_view bytes) {
  int rc = sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw_error(db_, rc);
}

std::string SqliteStatement::blob(int column) const {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  // SQLite returns null for a zero-length blob as well as for NULL, so both read as ""; is_null
  // tells them apart.
  if (bytes == nullptr) return "";
  return std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

std::string SqliteStatement::text(int column) const {
  // The text must be fetched before its length: this call may convert the value to UTF-8, and
  // sqlite3_column_bytes then counts the converted bytes. Using that length keeps zero bytes
  // inside the text.
  const auto* bytes = sqlite3_column_text(statement_, column);
  if (bytes == nullptr) return "";
  return std::string(reinterpret_cast<const char*>(bytes),
                     static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

std::int64_t SqliteStatement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

bool SqliteStatement::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

SqliteConnection::SqliteConnection(const std::filesystem::path& path, const SqliteOpenOptions& options)
    : SqliteConnection(utf8(path, /*generic=*/false), open_flags(options), options) {}

SqliteConnection SqliteConnection::open_uri(const std::string& uri, const SqliteOpenOptions& options) {
  return SqliteConnection(uri, open_flags(options) | SQLITE_OPEN_URI, options);
}

SqliteConnection::SqliteConnection(const std::string& utf8_name, int flags, const SqliteOpenOptions& options) {
  int rc = sqlite3_open_v2(utf8_name.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite normally hands out a handle even when opening fails. It holds the error details, so
    // they are copied first, and it must still be closed here because the destructor will not run.
    SqliteError error(db_ ? sqlite3_extended_errcode(db_) : rc, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    sqlite3_close_v2(db_);
    throw error;
  }
  sqlite3_busy_timeout(db_, static_cast<int>(options.busy_timeout.count()));
}

// sqlite3_close_v2 defers the real close while statements are still unfinalized, so a statement
// destroyed after its connection still releases a valid handle. After a move db_ is null and this
// does nothing.
SqliteConnection::~SqliteConnection() { sqlite3_close_v2(db_); }

SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SqliteStatement SqliteConnection::prepare(std::string_view sql) { return SqliteStatement(db_, sql); }

void SqliteConnection::execute_script(std::string_view sql) {
  // sqlite3_exec needs zero-terminated text, hence the copy. It stops at the first failing
  // statement; what ran before stays in effect unless a surrounding transaction is rolled back.
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw_error(db_, rc);
}

void SqliteConnection::set_checkpoint_on_close(bool enabled) {
  // The SQLite option is phrased the other way round: 1 switches the checkpoint off, so enabled
  // maps to 0.
  int rc = sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, enabled ? 0 : 1, nullptr);
  if (rc != SQLITE_OK) throw_error(db_, rc);
}

bool SqliteConnection::table_exists(std::string_view table) {
  return query_has_row("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", table);
}

std::vector<std::string> SqliteConnection::column_names(std::string_view table) {
  auto statement = prepare("SELECT name FROM pragma_table_info(?)");
  statement.bind_all(table);
  std::vector<std::string> names;
  while (statement.step()) names.push_back(statement.text(0));
  return names;
}

void SqliteConnection::add_column_if_missing(std::string_view table, std::string_view column,
                                             std::string_view definition) {
  // For a table that does not exist the list is empty, so the ALTER runs and its failure surfaces
  // as SqliteError.
  auto names = column_names(table);
  if (std::find(names.begin(), names.end(), column) != names.end()) return;
  execute_script("ALTER TABLE " + quote_sql_identifier(table) + " ADD COLUMN " + quote_sql_identifier(column) + " " +
                 std::string(definition));
}

SqliteTransaction::SqliteTransaction(SqliteConnection& connection) : connection_(connection) {
  // If BEGIN fails, the constructor throws and the destructor never runs, so no ROLLBACK is sent
  // for a transaction that was not started.
  connection_.execute_script("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
  // Calls SQLite directly because execute_script would throw, which must not happen in a
  // destructor. The result is ignored: SQLite may already have rolled back by itself after an
  // error.
  if (open_) sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteTransaction::commit() {
  connection_.execute_script("COMMIT");
  // Cleared only after COMMIT succeeded. If it throws, for example because the database is busy,
  // the destructor still rolls back.
  open_ = false;
}

}  // namespace vyn_sync
