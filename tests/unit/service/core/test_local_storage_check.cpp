/*
 * Runs verify_local_storage_write_access against real temporary folders and compares the message
 * of each refusal. The helper refusal turns the thrown InvalidArgument into text, so accepted and
 * refused paths fit in one table.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "vyn_sync/service/core/local_storage_check.hpp"
#include "vyn_sync/util/errors.hpp"

namespace vyn_sync {
namespace {

using test_support::EnvGuard;
using test_support::TempDir;

// An empty result means the folder was accepted. Other exception types are not caught and fail the
// test.
std::string refusal(const std::string& local_path) {
  try {
    verify_local_storage_write_access(local_path, OptionalLogger());
  } catch (const InvalidArgument& error) {
    return error.what();
  }
  return "";
}

TEST(LocalStorageCheck, RefusesEachUnusableFolderWithItsMessage) {
  TempDir dir;
  // The temporary stream closes at the end of the statement, so the file exists before the checks
  // run.
  std::ofstream(dir / "file.txt") << "x";
  struct Case {
    std::string path;
    std::string message;
  };
  // A path below a regular file counts as missing, and blanks around a valid path are ignored.
  const Case cases[] = {
      {"", "Select a local storage folder before saving."},
      {"   ", "Select a local storage folder before saving."},
      {(dir / "missing").string(), "The selected local storage folder does not exist."},
      {(dir / "file.txt").string(), "The selected local storage path is not a folder."},
      {(dir / "file.txt" / "below").string(), "The selected local storage folder does not exist."},
      {dir.path().string(), ""},
      {"  " + dir.path().string() + "  ", ""},
  };
  for (const auto& [path, message] : cases) EXPECT_EQ(refusal(path), message) << path;
  // Only file.txt may remain after the accepted rows.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "the probe file is gone";
}

TEST(LocalStorageCheck, RefusesAFolderTheServiceCannotWrite) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
  EXPECT_EQ(refusal(dir.path().string()), "The local storage folder is not writable by the sync service.");
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
}

TEST(LocalStorageCheck, TildeStandsForTheHomeFolder) {
  TempDir home;
  std::filesystem::create_directories(home / "versions");
  // Points HOME at the temporary folder, so "~/versions" resolves to the directory just created.
  EnvGuard guard("HOME", home.path().string());
  EXPECT_EQ(refusal("~/versions"), "");
  EXPECT_EQ(refusal("~/elsewhere"), "The selected local storage folder does not exist.");
}

}  // namespace
}  // namespace vyn_sync
