#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.hpp"
#include "vyn_sync/service/contract/ipc_token.hpp"

namespace vyn_sync {
namespace {

using test_support::TempDir;

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(IpcTokenStore, CreatesAUrlSafeTokenReadableByOwnerAndGroupOnly) {
  TempDir dir;
  auto path = dir.path() / "new" / "folder" / "ipc-token";
  std::string token = IpcTokenStore(path).load_or_create_token();
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(file_text(path), token);  // no line break
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(IpcTokenStore(path).load_or_create_token(), token);
  EXPECT_NE(IpcTokenStore(dir.path() / "other").load_or_create_token(), token);
}

TEST(IpcTokenStore, ReusesAnExistingTokenTrimmedAndLeavesTheFileAsItIs) {
  TempDir dir;
  auto path = dir.path() / "ipc-token";
  std::ofstream(path) << "  hand-edited-token\n";
  EXPECT_EQ(IpcTokenStore(path).load_or_create_token(), "hand-edited-token");
  EXPECT_EQ(file_text(path), "  hand-edited-token\n");
}

TEST(IpcTokenStore, ReplacesABlankFileWithANewToken) {
  TempDir dir;
  auto path = dir.path() / "ipc-token";
  std::ofstream(path) << " \n";
  std::filesystem::permissions(path, std::filesystem::perms(0666));
  std::string token = IpcTokenStore(path).load_or_create_token();
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(file_text(path), token);
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
}

TEST(IpcTokenStore, DefaultPathIsTheServicePathsTokenFile) {
  TempDir dir;
  auto paths = ServicePaths::from_base_dir(dir.path());
  EXPECT_EQ(IpcTokenStore(std::nullopt, paths).token_path(), paths.ipc_token_path());
}

}  // namespace
}  // namespace vyn_sync
