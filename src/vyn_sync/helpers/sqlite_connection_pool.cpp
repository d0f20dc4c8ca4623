/*
 * Reuses open SQLite connections by lending them out as leases. Acquiring takes an idle connection
 * or opens a new one, and the lease's destructor offers it back. Pool and leases share ownership
 * of the state, so a lease may outlive the pool that issued it.
 */
#include "vyn_sync/helpers/sqlite_connection_pool.hpp"

#include <sqlite3.h>

#include <mutex>
#include <vector>

namespace vyn_sync {

struct SqliteConnectionPoolState {
  SqliteConnectionPool::Opener open;
  // Caps only the connections kept idle; the number lent out at once has no limit.
  std::size_t max_idle = 0;
  std::mutex mutex;
  std::vector<std::unique_ptr<SqliteConnection>> idle;

  std::unique_ptr<SqliteConnection> take() {
    std::lock_guard lock(mutex);
    if (idle.empty()) return nullptr;
    // The most recently returned connection goes out first.
    auto connection = std::move(idle.back());
    idle.pop_back();
    return connection;
  }

  void give_back(std::unique_ptr<SqliteConnection> connection) {
    // Dropping the connection closes it, which rolls the transaction back, so the next borrower
    // cannot inherit it.
    if (!sqlite3_get_autocommit(connection->handle())) return;  // a transaction was left open
    std::lock_guard lock(mutex);
    if (idle.size() < max_idle) idle.push_back(std::move(connection));
  }
};

SqliteConnectionLease::SqliteConnectionLease(std::shared_ptr<SqliteConnectionPoolState> pool,
                                             std::unique_ptr<SqliteConnection> connection)
    : pool_(std::move(pool)), connection_(std::move(connection)) {}

SqliteConnectionLease::~SqliteConnectionLease() {
  if (pool_ && connection_) pool_->give_back(std::move(connection_));
}

SqliteConnectionPool::SqliteConnectionPool(Opener open, std::size_t max_idle)
    : state_(std::make_shared<SqliteConnectionPoolState>()) {
  state_->open = std::move(open);
  state_->max_idle = max_idle;
}

SqliteConnectionLease SqliteConnectionPool::acquire() const {
  auto connection = state_->take();
  // Runs after take() released the mutex, so a slow open does not hold up other borrowers.
  if (!connection) connection = std::make_unique<SqliteConnection>(state_->open());
  return SqliteConnectionLease(state_, std::move(connection));
}

}  // namespace vyn_sync
