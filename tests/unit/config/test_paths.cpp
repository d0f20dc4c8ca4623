/*
 * Pins down where the service keeps its files. default_for takes the home variable, the
 * ProgramData value and the platform choice as arguments, so both layouts can be checked on any
 * system. default_paths reads the real environment instead, which is why the test that changes it
 * uses guards. made_absolute then ties a relative home to the current folder.
 */
#include <gtest/gtest.h>

#include "support/env_guard.hpp"
#include "vyn_sync/config/paths.hpp"
#include "vyn_sync/platform/default_layout.hpp"
#include "vyn_sync/platform/file_names.hpp"

namespace vyn_sync {
namespace {

TEST(ServicePaths, HomeVariableIsTrimmedAndBlanksAreIgnored) {
  auto paths = ServicePaths::default_for("  /tmp/x  ", std::nullopt, false);
  EXPECT_EQ("/tmp/x/config.yaml", paths.config_path().generic_string());
  EXPECT_EQ("/tmp/x/data", paths.data_dir().generic_string());
  EXPECT_EQ("/tmp/x/logs", paths.logs_dir().generic_string());
  EXPECT_EQ("/tmp/x/data/logging_public_key.b64", paths.logging_public_key_path().generic_string());

  auto blank = ServicePaths::default_for("   ", std::nullopt, false);
  // A home of nothing but spaces counts as unset and gives the Linux system layout, not a path
  // made of blanks.
  EXPECT_EQ("/etc/sync-client/config.yaml", blank.config_path().generic_string());
}

TEST(ServicePaths, LinuxLayoutHasNoSharedRoot) {
  auto paths = ServicePaths::default_for(std::nullopt, std::nullopt, false);
  EXPECT_EQ("/var/lib/sync-client/project_sync.db", paths.project_db_path().generic_string());
  EXPECT_EQ("/var/lib/sync-client/ipc-token", paths.ipc_token_path().generic_string());
  EXPECT_EQ("/var/log/sync-client", paths.logs_dir().generic_string());
  EXPECT_EQ("/var/lib/sync-client/checkouts", paths.checkouts_dir().generic_string());
}

TEST(ServicePaths, WindowsLayoutLivesUnderProgramData) {
  auto standard = ServicePaths::default_for(std::nullopt, std::nullopt, true);
  // Compared through string(), since the backslashes are part of the expected result.
  EXPECT_EQ("C:\\ProgramData\\Sync Client\\config.yaml", standard.config_path().string());
  EXPECT_EQ("C:\\ProgramData\\Sync Client\\data", standard.data_dir().string());
  auto moved = ServicePaths::default_for(std::nullopt, "D:\\Data", true);
  EXPECT_EQ("D:\\Data\\Sync Client\\logs", moved.logs_dir().string());
}

// A folder name outside the ANSI code page (Windows converts through it
// unless told otherwise) stays the same characters from the variable to
// the files' paths.
TEST(ServicePaths, ProgramDataBeyondAsciiArrivesIntact) {
  const std::string program_data = "D:\\D\u00f6nn\u00e9es \u6771";
  auto given = ServicePaths::default_for(std::nullopt, program_data, true);
  EXPECT_EQ(platform::native_utf8(given.logs_dir()), program_data + "\\Sync Client\\logs");

  // A home variable set on the test machine would decide the layout before ProgramData, so it is
  // cleared first.
  test_support::EnvGuard home("SYNC_CLIENT_HOME", std::nullopt);
  test_support::EnvGuard variable("ProgramData", program_data);
  // The check on the passed-in value above has already run on every platform by this point.
  if (!platform::is_windows()) GTEST_SKIP() << "only Windows takes the layout from ProgramData";
  EXPECT_EQ(platform::native_utf8(ServicePaths::default_paths().config_path()),
            program_data + "\\Sync Client\\config.yaml");
#ifdef _WIN32
  EXPECT_EQ(ServicePaths::default_paths().data_dir().native(), L"D:\\D\u00f6nn\u00e9es \u6771\\Sync Client\\data");
#endif
}

TEST(ServicePaths, ARelativeHomeIsMadeAbsoluteAgainstTheCurrentFolder) {
  auto paths = ServicePaths::default_for("home/./x", std::nullopt, false).made_absolute();
  auto here = std::filesystem::current_path();
  EXPECT_EQ(paths.data_dir(), here / "home" / "x" / "data");
  EXPECT_EQ(paths.config_path(), here / "home" / "x" / "config.yaml");
  EXPECT_EQ(paths.checkouts_dir(), here / "home" / "x" / "data" / "checkouts");
  // Making an absolute layout absolute again must change nothing.
  EXPECT_EQ(paths.made_absolute(), paths);
}

TEST(ServicePaths, SameEnvironmentGivesEqualLayouts) {
  EXPECT_EQ(ServicePaths::default_paths(), ServicePaths::default_paths());
}

}  // namespace
}  // namespace vyn_sync
