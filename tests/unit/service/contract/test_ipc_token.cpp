/*
 * Checks how IpcTokenStore creates, reuses and replaces the token file, using real files in
 * temporary folders. load_or_create_token takes any text that is not blank, while
 * load_or_replace_untrusted_token also judges the form of the token, the file's mode and whether
 * the path is a link. After each call the tests compare the returned token with the bytes and
 * permissions left on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.hpp"
#include "vyn_sync/service/contract/ipc_token.hpp"

namespace vyn_sync {
namespace {

using test_support::TempDir;

// Reads the bytes untouched, so stray spaces and line breaks show up in the comparisons.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(IpcTokenStore, CreatesAUrlSafeTokenReadableByOwnerAndGroupOnly) {
  TempDir dir;
  // Neither "new" nor "folder" exists yet; the store has to make both.
  auto path = dir.path() / "new" / "folder" / "ipc-token";
  std::string token = IpcTokenStore(path).load_or_create_token();
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(file_text(path), token);  // no line break
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // A second store on the same path finds the file and must not make a new token; the next line
  // shows that another path gets a different one.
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
  // Wider than allowed, so the replacement has to narrow the mode as well as write a token.
  std::filesystem::permissions(path, std::filesystem::perms(0666));
  std::string token = IpcTokenStore(path).load_or_create_token();
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(file_text(path), token);
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
}

TEST(IpcTokenStore, TheServiceKeepsOnlyATokenFileItCanVouchFor) {
  // Exactly 43 characters, so each refused row below breaks one rule only: good.substr(0, 42) +
  // "+" has the right length again and fails by its alphabet alone.
  const std::string good = "k3Y-_token0123456789abcdefghijklmnopqrstuvw";
  struct Case {
    std::string name;
    std::string content;
    unsigned mode;
    bool as_link;  // the token path is a link to a file with that content
    bool kept;
  };
  const Case cases[] = {
      {"a token of the expected form, edited with a line break", good + "\n", 0640, false, true},
      {"closed to the group: kept, mode corrected", good, 0600, false, true},
      {"one letter", "a", 0640, false, false},
      {"44 characters", good + "x", 0640, false, false},
      {"characters outside the URL-safe alphabet", good.substr(0, 42) + "+", 0640, false, false},
      {"open to everyone", good, 0666, false, false},
      {"writable by the group", good, 0660, false, false},
      {"a link to a good token", good, 0640, true, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir.path() / "ipc-token";
    auto written = c.as_link ? dir.path() / "elsewhere" : path;
    std::ofstream(written) << c.content;
    std::filesystem::permissions(written, std::filesystem::perms(c.mode));
    if (c.as_link) std::filesystem::create_symlink(written, path);
    std::string token = IpcTokenStore(path).load_or_replace_untrusted_token(Logger("ipc-token-test"));
    EXPECT_EQ(token == good, c.kept) << c.name;
    EXPECT_EQ(token.size(), 43u) << c.name;
    // symlink_status does not follow links, so a link left in place would fail here.
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), std::filesystem::file_type::regular) << c.name;
    // Holds for kept files too: 0600 is widened to 0640.
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640)) << c.name;
    // A kept file keeps its line break, although the returned token comes without it.
    EXPECT_EQ(file_text(path), c.kept ? c.content : token) << c.name;
    if (c.as_link) {
      EXPECT_EQ(file_text(written), c.content) << c.name << ": the link's target is left alone";
    }
  }
}

TEST(IpcTokenStore, DefaultPathIsTheServicePathsTokenFile) {
  TempDir dir;
  auto paths = ServicePaths::from_base_dir(dir.path());
  EXPECT_EQ(IpcTokenStore(std::nullopt, paths).token_path(), paths.ipc_token_path());
}

}  // namespace
}  // namespace vyn_sync
