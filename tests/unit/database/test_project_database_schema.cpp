#include "vyn_sync/database/project_database_schema.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vyn_sync {
namespace {

using test_support::TempDir;

// Pooled connections serve every later operation: the flushing setting must
// hold for the checkout write and be gone after it.
TEST(DurableCommits, FlushEveryCommitWhileHeldThenTheUsualSettingReturns) {
  TempDir temp;
  auto connection = open_project_db_connection(temp / "project_sync.db");
  create_or_migrate_project_schema(connection);
  const std::string normal = "1", full = "2";
  EXPECT_EQ(connection.query_text("PRAGMA synchronous"), normal);
  {
    DurableCommits durable(connection);
    EXPECT_EQ(connection.query_text("PRAGMA synchronous"), full);
    connection.run("INSERT INTO sync_state (key, value) VALUES ('k', 'v')");
  }
  EXPECT_EQ(connection.query_text("PRAGMA synchronous"), normal);
  EXPECT_EQ(connection.query_text("SELECT value FROM sync_state WHERE key = 'k'"), "v");
}

}  // namespace
}  // namespace vyn_sync
