// How the project database file is laid out and opened: the tables, the
// add-column migrations for files written by older versions, and the
// settings of the connections the operations use.
//
// The file runs in write-ahead-log mode with synchronous=NORMAL: a commit is
// one append to the log without a flush to disk, so a row survives once its
// commit returns, also when the process dies right after; only a power loss
// can drop the last commits, never corrupt the file. SQLite folds the log
// into the file (with a flush) whenever the log reaches its size limit.
//
// That is enough for the catalog cache: a lost version row only means one
// more download. Checkout records (the sandbox, the lock we hold, how far a
// check-in got) cannot be read again from the cloud, so their writes run
// under `DurableCommits`: synchronous=FULL, where each commit flushes the
// log (and with it every commit before it) to the disk before it returns.
//
// The log's index lives in the shared "-shm" file and is rebuilt by reading
// the whole log whenever a connection opens while no other connection is
// open. The operations' connections come and go (a pool keeps only a few),
// so the owner of the database holds one idle connection for its lifetime
// (`hold_project_db_open`) that keeps the index valid. Operation connections
// never fold the log on close; the held one does when it closes last, so a
// stopped service leaves a single up-to-date file behind.
//
// Thread-safety: each call works on its own connection.
#pragma once

#include <filesystem>

#include "vyn_sync/sqlite/sqlite_connection.hpp"

namespace vyn_sync {

// A read-write connection to the project database with the settings above.
SqliteConnection open_project_db_connection(const std::filesystem::path& db_path);

// An idle connection that keeps the log's index valid while it is open
// (see above). It runs no statements after opening; closing it last folds
// the log into the file and removes the log.
SqliteConnection hold_project_db_open(const std::filesystem::path& db_path);

// While it lives, commits on the connection are flushed to the disk before
// they return (synchronous=FULL); the connection's usual setting comes back
// afterwards, so a pooled connection does not stay slow.
class DurableCommits {
 public:
  explicit DurableCommits(SqliteConnection& connection);
  ~DurableCommits();
  DurableCommits(const DurableCommits&) = delete;
  DurableCommits& operator=(const DurableCommits&) = delete;

 private:
  SqliteConnection& connection_;
};

// Switches the file to write-ahead logging and creates or migrates every
// table in one transaction. Migrations only add columns.
void create_or_migrate_project_schema(SqliteConnection& connection);

}  // namespace vyn_sync
