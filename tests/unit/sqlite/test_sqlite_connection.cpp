/*
 * Exercises the SQLite wrapper on a real database file: bound values, single-statement
 * preparation, transactions, added columns, the connection pool and the quoting helpers. The
 * fixture creates table t through a connection that closes at once, and the tests then open their
 * own on the same path. Where a test asks whether a write lasted, it counts rows through a further
 * connection, which sees committed data only.
 */
#include "vyn_sync/sqlite/sqlite_connection.hpp"
#include "vyn_sync/sqlite/sqlite_connection_pool.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "support/temp_dir.hpp"
#include "vyn_sync/platform/file_names.hpp"

namespace vyn_sync {
namespace {

namespace fs = std::filesystem;

class SqliteConnectionTest : public ::testing::Test {
 protected:
  SqliteConnectionTest() {
    SqliteConnection(path()).execute_script("CREATE TABLE t (k TEXT PRIMARY KEY, n INTEGER, x TEXT)");
  }
  fs::path path() const { return dir_ / "t.db"; }
  int64_t count() { return std::stoll(SqliteConnection(path()).query_text("SELECT count(*) FROM t").value()); }

  test_support::TempDir dir_;
};

TEST_F(SqliteConnectionTest, ValuesTravelOnlyAsBoundParameters) {
  SqliteConnection db(path());
  const std::string hostile = "a'); DROP TABLE t; --";
  // 5,000,000,000 does not fit in 32 bits, so a narrowed bind or read would show. The empty
  // optional is stored as NULL.
  db.run("INSERT INTO t (k, n, x) VALUES (?, ?, ?)", hostile, 5'000'000'000LL, std::optional<std::string>());
  db.run("INSERT INTO t (k, n, x) VALUES (?, ?, ?)", "b", true, std::optional<std::string>("set"));

  auto row = db.prepare("SELECT n, x FROM t WHERE k = ?");
  row.bind_all(hostile);
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.integer(0), 5'000'000'000LL);
  EXPECT_TRUE(row.is_null(1));
  EXPECT_EQ(row.text(1), "") << "NULL reads as empty text";
  // The true bound above was stored as 1, which is why n = 1 finds this row.
  EXPECT_EQ(db.query_text("SELECT x FROM t WHERE k = ? AND n = ?", "b", 1), "set");
  EXPECT_FALSE(db.query_text("SELECT x FROM t WHERE k = ?", "missing").has_value());
}

TEST_F(SqliteConnectionTest, PrepareRefusesAnythingButOneStatement) {
  SqliteConnection db(path());
  EXPECT_THROW(db.prepare("DELETE FROM t; DROP TABLE t"), SqliteError);
  EXPECT_THROW(db.prepare("  "), SqliteError);
  // White space may follow the semicolon; a second statement may not.
  EXPECT_NO_THROW(db.prepare("SELECT 1;  \n"));
  EXPECT_TRUE(db.table_exists("t"));
  try {
    db.prepare("SELECT nope FROM t");
    FAIL();
  } catch (const SqliteError& error) {
    // The text is compared whole, so a prefix or the SQL added to SQLite's own message would fail
    // here.
    EXPECT_STREQ(error.what(), "no such column: nope");
  }
}

TEST_F(SqliteConnectionTest, TransactionRollsBackUnlessCommitted) {
  {
    SqliteConnection db(path());
    // Declared after db and so destroyed first: the rollback still has an open connection to run
    // on.
    SqliteTransaction transaction(db);
    db.run("INSERT INTO t (k) VALUES (?)", "dropped");
  }
  EXPECT_EQ(count(), 0);
  {
    SqliteConnection db(path());
    SqliteTransaction transaction(db);
    db.run("INSERT INTO t (k) VALUES (?)", "kept");
    transaction.commit();
  }
  EXPECT_EQ(count(), 1);
}

TEST_F(SqliteConnectionTest, AddColumnOnlyAddsWhatIsMissing) {
  SqliteConnection db(path());
  db.run("INSERT INTO t (k) VALUES (?)", "row");
  db.add_column_if_missing("t", "extra", "TEXT NOT NULL DEFAULT 'd'");
  // The name alone decides: the column exists by now, so the different type is ignored instead of
  // ending in a duplicate column error.
  db.add_column_if_missing("t", "extra", "INTEGER");
  db.add_column_if_missing("t", "x", "INTEGER");
  EXPECT_EQ(db.column_names("t"), (std::vector<std::string>{"k", "n", "x", "extra"}));
  // The row is older than the column and reads the default.
  EXPECT_EQ(db.query_text("SELECT extra FROM t"), "d");
}

TEST_F(SqliteConnectionTest, PoolReusesConnectionsButNeverOneLeftInATransaction) {
  int opened = 0;
  SqliteConnectionPool pool(
      [&] {
        ++opened;
        return SqliteConnection(path());
      },
      1);
  // The pool keeps at most one idle connection. The optional lets the test return each lease at a
  // chosen moment.
  std::optional<SqliteConnectionLease> lease(pool.acquire());
  sqlite3* first = (*lease)->handle();
  std::optional<SqliteConnectionLease> second(pool.acquire());  // the first is on loan: a new one
  EXPECT_NE((*second)->handle(), first);
  // Returned first, this connection takes the single idle place.
  lease.reset();
  second.reset();  // the pool is full: closed
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(pool.acquire()->handle(), first) << "an idle connection is lent again";
  EXPECT_EQ(opened, 2) << "only one stays idle";
  {
    // Lends the idle connection once more, so opened is still 2 inside this block.
    auto lease = pool.acquire();
    lease->execute_script("BEGIN IMMEDIATE");
    lease->run("INSERT INTO t (k) VALUES ('pending')");
  }  // an error path that left its transaction open
  auto next = pool.acquire();
  EXPECT_EQ(opened, 3) << "the connection with the open transaction was closed, not lent";
  EXPECT_EQ(count(), 0) << "its write was rolled back when it closed";
}

TEST(SqliteFileUri, EscapesWhatAUriWouldReadOtherwise) {
  // In a URI # starts the fragment, ? the query and % an escape, so they become %23, %3F and %25.
  // Slashes stay, and the one bare question mark introduces the parameters.
  EXPECT_EQ(sqlite_file_uri("/var/lib/a b/#1?%.db", "mode=ro"), "file:/var/lib/a%20b/%231%3F%25.db?mode=ro");
  // A narrow literal would be read in the Windows code page, not as UTF-8.
  EXPECT_EQ(sqlite_file_uri(platform::path_from_utf8("/x/\xc3\xa4.db")), "file:/x/%C3%A4.db");
  // A drive path gets a slash in front, and its colon is left unescaped.
  EXPECT_EQ(sqlite_file_uri("C:/ProgramData/db"), "file:/C:/ProgramData/db");
  // A double quote inside an identifier is doubled, so it cannot end the name early.
  EXPECT_EQ(quote_sql_identifier("we\"ird"), "\"we\"\"ird\"");
}

}  // namespace
}  // namespace vyn_sync
