#include <gtest/gtest.h>

#include "vyn_sync/config/paths.hpp"

namespace vyn_sync {
namespace {

TEST(ServicePaths, HomeVariableIsTrimmedAndBlanksAreIgnored) {
  auto paths = ServicePaths::default_for("  /tmp/x  ", std::nullopt, false);
  EXPECT_EQ("/tmp/x/config.yaml", paths.config_path().string());
  EXPECT_EQ("/tmp/x/data", paths.data_dir().string());
  EXPECT_EQ("/tmp/x/logs", paths.logs_dir().string());
  EXPECT_EQ("/tmp/x/data/logging_public_key.b64", paths.logging_public_key_path().string());

  auto blank = ServicePaths::default_for("   ", std::nullopt, false);
  EXPECT_EQ("/etc/sync-client/config.yaml", blank.config_path().string());
}

TEST(ServicePaths, LinuxLayoutHasNoSharedRoot) {
  auto paths = ServicePaths::default_for(std::nullopt, std::nullopt, false);
  EXPECT_EQ("/var/lib/sync-client/project_sync.db", paths.project_db_path().string());
  EXPECT_EQ("/var/lib/sync-client/ipc-token", paths.ipc_token_path().string());
  EXPECT_EQ("/var/log/sync-client", paths.logs_dir().string());
  EXPECT_EQ("/var/lib/sync-client/checkouts", paths.checkouts_dir().string());
}

TEST(ServicePaths, WindowsLayoutLivesUnderProgramData) {
  auto standard = ServicePaths::default_for(std::nullopt, std::nullopt, true);
  EXPECT_EQ("C:\\ProgramData\\Sync Client\\config.yaml", standard.config_path().string());
  EXPECT_EQ("C:\\ProgramData\\Sync Client\\data", standard.data_dir().string());
  auto moved = ServicePaths::default_for(std::nullopt, "D:\\Data", true);
  EXPECT_EQ("D:\\Data\\Sync Client\\logs", moved.logs_dir().string());
}

TEST(ServicePaths, ARelativeHomeIsMadeAbsoluteAgainstTheCurrentFolder) {
  auto paths = ServicePaths::default_for("home/./x", std::nullopt, false).made_absolute();
  auto here = std::filesystem::current_path();
  EXPECT_EQ(paths.data_dir(), here / "home" / "x" / "data");
  EXPECT_EQ(paths.config_path(), here / "home" / "x" / "config.yaml");
  EXPECT_EQ(paths.checkouts_dir(), here / "home" / "x" / "data" / "checkouts");
  EXPECT_EQ(paths.made_absolute(), paths);
}

TEST(ServicePaths, SameEnvironmentGivesEqualLayouts) {
  EXPECT_EQ(ServicePaths::default_paths(), ServicePaths::default_paths());
}

}  // namespace
}  // namespace vyn_sync
