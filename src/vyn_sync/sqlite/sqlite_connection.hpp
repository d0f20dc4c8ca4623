// sqlite/: the SQLite C API behind RAII — connections, statements, transactions and the connection pool.
//
// A small RAII layer over the SQLite C API for the client's databases: a
// connection that closes itself, prepared statements with bound parameters,
// an immediate write transaction that rolls back unless committed, and the
// few schema helpers migrations need.
//
// Values reach SQL only through bound parameters. The one place where text
// is spliced into SQL is `add_column_if_missing` (SQLite cannot bind names);
// it quotes the names, and callers pass their own constants, never input.
//
// Thread-safety: a connection and its statements belong to one thread at a
// time (opened without SQLite's own mutex). Separate connections, also to
// the same file and from several threads, are independent; SQLite's file
// locks and the busy wait serialise their writers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vyn_sync {

inline constexpr std::chrono::milliseconds DEFAULT_SQLITE_BUSY_TIMEOUT{5000};

// An SQLite failure; what() is SQLite's own message ("database is locked").
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  // SQLite's extended result code.
  int code() const { return code_; }

 private:
  int code_;
};

// A "file:" URI naming an absolute path, with the query (e.g. "mode=ro")
// appended after "?" when not empty. Characters that mean something in a
// URI are percent-encoded, so any file name is safe.
std::string sqlite_file_uri(const std::filesystem::path& path, std::string_view query = "");

// Quotes a name for use as an SQL identifier.
std::string quote_sql_identifier(std::string_view name);

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&&) = delete;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Binds parameter `index` (1-based).
  void bind(int index, std::string_view text);
  void bind(int index, const char* text) { bind(index, std::string_view(text)); }
  void bind(int index, const std::string& text) { bind(index, std::string_view(text)); }
  void bind(int index, std::int64_t number);
  void bind(int index, double number);
  void bind(int index, std::nullptr_t);
  // Binds raw bytes as a BLOB.
  void bind_blob(int index, std::string_view bytes);
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, std::int64_t>) void bind(int index, T number) {
    bind(index, static_cast<std::int64_t>(number));
  }
  template <class T>
  void bind(int index, const std::optional<T>& value) {
    if (value)
      bind(index, *value);
    else
      bind(index, nullptr);
  }

  // Binds the arguments to parameters 1, 2, ... in order.
  template <class... Args>
  SqliteStatement& bind_all(const Args&... args) {
    [[maybe_unused]] int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // Runs to the next row: true when a row is ready, false when done.
  // Throws SqliteError on failure.
  bool step();
  // Steps until done, ignoring rows.
  void run();
  // Makes the statement ready to run again; bind the new values before.
  void reset();

  // Column values of the current row (0-based); NULL reads as "" and 0.
  std::string text(int column) const;
  std::string blob(int column) const;
  std::int64_t integer(int column) const;
  bool is_null(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

struct SqliteOpenOptions {
  bool read_only = false;  // otherwise read-write, creating the file if needed
  std::chrono::milliseconds busy_timeout = DEFAULT_SQLITE_BUSY_TIMEOUT;
};

class SqliteConnection {
 public:
  // Opens the database file at `path`. Throws SqliteError.
  explicit SqliteConnection(const std::filesystem::path& path, const SqliteOpenOptions& options = {});
  // Opens a "file:" URI (see sqlite_file_uri), whose query may carry SQLite's
  // URI options such as "mode=ro". Throws SqliteError.
  static SqliteConnection open_uri(const std::string& uri, const SqliteOpenOptions& options = {});
  ~SqliteConnection();
  SqliteConnection(SqliteConnection&& other) noexcept;
  SqliteConnection& operator=(SqliteConnection&&) = delete;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* handle() const { return db_; }

  // Prepares exactly one statement (trailing text other than blanks and ";"
  // is refused, so nothing can ride along).
  SqliteStatement prepare(std::string_view sql);

  // Runs one statement with the arguments bound, to completion.
  template <class... Args>
  void run(std::string_view sql, const Args&... args) {
    prepare(sql).bind_all(args...).run();
  }

  // The first column of the first row as text; absent when there is no row.
  template <class... Args>
  std::optional<std::string> query_text(std::string_view sql, const Args&... args) {
    auto statement = prepare(sql);
    statement.bind_all(args...);
    if (!statement.step()) return std::nullopt;
    return statement.text(0);
  }

  // Whether the statement yields at least one row.
  template <class... Args>
  bool query_has_row(std::string_view sql, const Args&... args) {
    auto statement = prepare(sql);
    statement.bind_all(args...);
    return statement.step();
  }

  // Runs fixed SQL text of one or more statements without parameters
  // (schema set-up, pragmas). Never pass text built from input.
  void execute_script(std::string_view sql);

  // Whether the last connection to close may checkpoint the write-ahead log
  // into the database file (SQLite's default: yes).
  void set_checkpoint_on_close(bool enabled);

  bool table_exists(std::string_view table);
  std::vector<std::string> column_names(std::string_view table);
  // Adds the column with the given definition ("TEXT NOT NULL DEFAULT ''")
  // when the table lacks it. Only ever adds; never changes or drops.
  void add_column_if_missing(std::string_view table, std::string_view column, std::string_view definition);

 private:
  SqliteConnection(const std::string& utf8_name, int flags, const SqliteOpenOptions& options);

  sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE on construction (takes the write lock up front, waiting
// within the busy timeout), ROLLBACK on destruction unless committed.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteConnection& connection);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  void commit();

 private:
  SqliteConnection& connection_;
  bool open_ = true;
};

}  // namespace vyn_sync
