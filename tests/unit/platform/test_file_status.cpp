/*
 * Compares what file_status reports with a file whose size, time and mode the test has just set
 * itself. The first test asks through the file's own path and through a link to it and expects the
 * same answer both times; the second expects no value and a filled error code for a missing path.
 */
#include "vyn_sync/platform/file_status.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/file_helpers.hpp"
#include "support/file_links.hpp"
#include "support/temp_dir.hpp"
#include "vyn_sync/platform/file_modes.hpp"

namespace vyn_sync::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileStatus, ReportsSizeNanosecondTimeAndPermissionBitsOfTheFileALinkNames) {
  test_support::TempDir folder;
  auto file = folder / "data.bin";
  test_support::write_file(file, "12345");
  // 04750 has a bit above the nine read, write and execute bits, so a result cut down to 0777
  // would fail.
  set_file_mode(file, 04750);
  // A time before 1970 with a part second, which must not be lost or rounded.
  auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(-86400)) +
                                                std::chrono::nanoseconds(123456789));
  // Set after the writing, which would move the time to now.
  fs::last_write_time(file, when);
  try {
    test_support::make_file_link(file, folder / "link");
  } catch (const test_support::LinksUnsupported& unsupported) {
    GTEST_SKIP() << unsupported.what();
  }

  for (const auto& path : {file, folder / "link"}) {
    SCOPED_TRACE(path.string());
    // Starts as a failure: a success has to clear it, not just leave it alone.
    std::error_code error = std::make_error_code(std::errc::io_error);
    auto status = file_status(path, error);
    ASSERT_TRUE(status.has_value());
    EXPECT_FALSE(error);
    EXPECT_EQ(status->size, 5u);
    // The moment is -86399.876543211 s, so the seconds round down and the nanoseconds stay
    // positive.
    EXPECT_EQ(status->modified_seconds, -86400);
    EXPECT_EQ(status->modified_nanoseconds, 123456789);
    EXPECT_EQ(status->permission_bits, 04750u);  // the bits only, not the file type
  }
}

TEST(FileStatus, MissingFileGivesTheSystemsReason) {
  test_support::TempDir folder;
  std::error_code error;
  EXPECT_FALSE(file_status(folder / "missing", error).has_value());
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace vyn_sync::platform
