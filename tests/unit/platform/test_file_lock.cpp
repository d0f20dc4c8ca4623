#include "vyn_sync/platform/file_lock.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vyn_sync::platform {
namespace {

// Each attempt opens the file anew, as a second process would: the system
// keeps the two apart even within one process.
TEST(FileLock, OneHolderAtATimeAndTheOthersLearnWho) {
  test_support::TempDir folder;
  auto path = folder / "service.lock";
  auto first = try_lock_file(path, "process 1", 0600);
  ASSERT_TRUE(first.lock.is_held()) << first.error.message();

  auto second = try_lock_file(path, "process 2", 0600);
  EXPECT_FALSE(second.lock.is_held());
  EXPECT_TRUE(second.held_by_other);
  EXPECT_EQ(second.holder_note, "process 1");
  EXPECT_FALSE(second.error);

  first.lock = FileLock();  // the holder ends
  auto third = try_lock_file(path, "process 3", 0600);
  EXPECT_TRUE(third.lock.is_held());
  EXPECT_FALSE(third.held_by_other);

  auto unreachable = try_lock_file(folder / "missing" / "service.lock", "process 4", 0600);
  EXPECT_FALSE(unreachable.lock.is_held());
  EXPECT_FALSE(unreachable.held_by_other);
  EXPECT_TRUE(unreachable.error);
}

}  // namespace
}  // namespace vyn_sync::platform
