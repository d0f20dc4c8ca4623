/*
 * Lends out connections through leases: acquire takes an idle one or opens a new one, and the
 * lease's destructor hands it back. Pool and leases share one state object through shared_ptr.
 */
#include "vyn_sync/sqlite/sqlite_connection_pool.hpp"

#include <sqlite3.h>

#include "vyn_sync/util/idle_pool.hpp"

namespace vyn_sync {

struct SqliteConnectionPoolState {
  SqliteConnectionPoolState(SqliteConnectionPool::Opener opener, std::size_t max_idle)
      : open(std::move(opener)), idle(max_idle) {}

  SqliteConnectionPool::Opener open;
  IdlePool<SqliteConnection> idle;

  void give_back(std::unique_ptr<SqliteConnection> connection) {
    // Autocommit is off while a transaction is open. Returning early destroys the unique_ptr,
    // which closes the connection and so drops the unfinished transaction instead of passing it to
    // the next borrower.
    if (!sqlite3_get_autocommit(connection->handle())) return;  // a transaction was left open
    idle.give_back(std::move(connection));
  }
};

SqliteConnectionLease::SqliteConnectionLease(std::shared_ptr<SqliteConnectionPoolState> pool,
                                             std::unique_ptr<SqliteConnection> connection)
    : pool_(std::move(pool)), connection_(std::move(connection)) {}

SqliteConnectionLease::~SqliteConnectionLease() {
  // A moved-from lease holds null pointers, so the connection is returned once, by the lease that
  // owns it last.
  if (pool_ && connection_) pool_->give_back(std::move(connection_));
}

SqliteConnectionPool::SqliteConnectionPool(Opener open, std::size_t max_idle)
    : state_(std::make_shared<SqliteConnectionPoolState>(std::move(open), max_idle)) {}

SqliteConnectionLease SqliteConnectionPool::acquire() const {
  auto connection = state_->idle.take();
  if (!connection) connection = std::make_unique<SqliteConnection>(state_->open());
  return SqliteConnectionLease(state_, std::move(connection));
}

}  // namespace vyn_sync
