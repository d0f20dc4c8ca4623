#include "vyn_sync/platform/append_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/file_helpers.hpp"
#include "support/temp_dir.hpp"
#include "vyn_sync/platform/default_layout.hpp"

namespace vyn_sync::platform {
namespace {

namespace fs = std::filesystem;

TEST(AppendFile, CreatesWithTheModeAndAppendsAfterWhatIsThere) {
  test_support::TempDir folder;
  auto path = folder / "service.log";
  mode_t previous_mask = ::umask(0);
  AppendFile file;
  EXPECT_FALSE(file.open(path, 0640));
  ::umask(previous_mask);
  ASSERT_TRUE(file.is_open());
  // Windows has no file modes: the mode asked for is not kept there.
  if (!platform::is_windows()) {
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
  }
  EXPECT_FALSE(file.write_all("first\n"));
  EXPECT_EQ(file.size(), 6u);

  // Reopened, and with bytes added by another writer meanwhile: nothing is
  // overwritten, and the size counts the other writer's bytes too.
  file.close();
  EXPECT_EQ(file.size(), std::nullopt);
  EXPECT_FALSE(file.open(path, 0600));
  { std::ofstream(path, std::ios::binary | std::ios::app) << "other\n"; }
  AppendFile moved = std::move(file);
  EXPECT_FALSE(file.is_open());
  EXPECT_FALSE(moved.write_all("second\n"));
  EXPECT_EQ(moved.size(), 19u);
  EXPECT_EQ(test_support::read_file(path), "first\nother\nsecond\n");
  if (!platform::is_windows()) {
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));  // an existing file keeps its mode
  }
}

TEST(AppendFile, FailuresGiveTheSystemsReason) {
  test_support::TempDir folder;
  AppendFile file;
  EXPECT_EQ(file.open(folder / "missing" / "service.log", 0644), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(file.write_all("lost"), std::errc::bad_file_descriptor);
}

}  // namespace
}  // namespace vyn_sync::platform
