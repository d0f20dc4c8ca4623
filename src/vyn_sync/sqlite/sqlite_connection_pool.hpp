// Idle connections to one database file, lent out one per operation and
// taken back afterwards. Opening a connection costs more than most
// operations on it (the schema is read and the pragmas run again), and a sync
// asks the database something for every project.
//
// A connection comes back to the pool only when no transaction is left open
// on it; one that an error left mid-transaction is closed instead.
//
// Thread-safety: `acquire` may be called from any thread; a lease belongs to
// the thread that uses it, and no two leases hold the same connection. Leases
// keep the pool's state alive, so a lease may outlive its pool object.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "vyn_sync/sqlite/sqlite_connection.hpp"

namespace vyn_sync {

struct SqliteConnectionPoolState;

// A connection on loan; goes back to its pool when destroyed.
class SqliteConnectionLease {
 public:
  SqliteConnectionLease(std::shared_ptr<SqliteConnectionPoolState> pool, std::unique_ptr<SqliteConnection> connection);
  ~SqliteConnectionLease();
  SqliteConnectionLease(SqliteConnectionLease&&) noexcept = default;
  SqliteConnectionLease& operator=(SqliteConnectionLease&&) = delete;

  SqliteConnection& operator*() const { return *connection_; }
  SqliteConnection* operator->() const { return connection_.get(); }

 private:
  std::shared_ptr<SqliteConnectionPoolState> pool_;
  std::unique_ptr<SqliteConnection> connection_;
};

class SqliteConnectionPool {
 public:
  using Opener = std::function<SqliteConnection()>;

  // `open` makes a new connection when none is idle; at most `max_idle`
  // connections wait in the pool, more are closed on return.
  SqliteConnectionPool(Opener open, std::size_t max_idle);
  SqliteConnectionPool(const SqliteConnectionPool&) = delete;
  SqliteConnectionPool& operator=(const SqliteConnectionPool&) = delete;

  // An idle connection, or a new one (throws what `open` throws).
  SqliteConnectionLease acquire() const;

 private:
  std::shared_ptr<SqliteConnectionPoolState> state_;
};

}  // namespace vyn_sync
