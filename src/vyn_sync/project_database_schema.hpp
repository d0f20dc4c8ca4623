// How the project database file is laid out and opened: the tables, the
// add-column migrations for files written by older versions, and the
// settings of the short-lived connection every operation opens.
//
// The file runs in write-ahead-log mode with synchronous=NORMAL: a commit is
// one append to the log without a flush to disk, so a row survives once its
// commit returns, also when the process dies right after; only a power loss
// can drop the last commits, never corrupt the file. Connections do not
// checkpoint on close, so closing the per-operation connection stays cheap;
// SQLite checkpoints when the log reaches its size limit.
//
// Thread-safety: each call works on its own connection.
#pragma once

#include <filesystem>

#include "vyn_sync/helpers/sqlite_connection.hpp"

namespace vyn_sync {

// A read-write connection to the project database with the settings above.
SqliteConnection open_project_db_connection(const std::filesystem::path& db_path);

// Switches the file to write-ahead logging and creates or migrates every
// table in one transaction. Migrations only add columns.
void create_or_migrate_project_schema(SqliteConnection& connection);

}  // namespace vyn_sync
