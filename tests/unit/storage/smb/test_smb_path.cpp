/*
 * Checks the pure text functions behind the SMB client, with no server involved: parsing a UNC
 * path into a location, writing it back, normalising and joining remote paths, and putting user
 * and domain together or apart. Most tests walk a table of inputs and print the input on failure,
 * so a new case is usually one more row. Folders are kept with forward slashes inside a location
 * and get backslashes only in unc_path.
 */
#include <gtest/gtest.h>

#include "vyn_sync/storage/smb/smb_path.hpp"
#include "vyn_sync/util/errors.hpp"

namespace vyn_sync {
namespace {

TEST(ParseUncPath, SplitsServerShareAndFolder) {
  struct Case {
    const char* text;
    // Server, share and folder, in this order; the folder is empty when the path ends at the
    // share.
    SmbLocation expected;
  } cases[] = {
      {"//files/projects/sync", {"files", "projects", "sync"}},
      {"\\\\files\\projects", {"files", "projects", ""}},
      {"  \\\\files\\projects\\sync\\Press Line  ", {"files", "projects", "sync/Press Line"}},
      {"\\\\files\\\\projects\\\\\\sync\\\\", {"files", "projects", "sync"}},
      {"\\\\files/projects\\a/b", {"files", "projects", "a/b"}},
      // Dropped later, by the client's normalisation, not by the parser.
      {"\\\\files\\projects\\..\\other", {"files", "projects", "../other"}},
  };
  // Outer blanks go, inner ones stay: the third row keeps the space in "Press Line". Runs of
  // separators of either kind count as one.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_unc_path(c.text), c.expected) << c.text;
  }
}

// Two stages with a message each: first the leading double separator, then server and share. Two
// backslashes alone pass the first stage and fail the second.
TEST(ParseUncPath, RejectsPathsThatNameNoShare) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"C:\\data", "SMB network path must start with \\\\server\\share"},
      {"files\\projects", "SMB network path must start with \\\\server\\share"},
      {"\\files\\projects", "SMB network path must start with \\\\server\\share"},
      {"", "SMB network path must start with \\\\server\\share"},
      {"\\\\files", "SMB network path must include server and share"},
      {"\\\\files\\\\", "SMB network path must include server and share"},
      {"\\\\", "SMB network path must include server and share"},
  };
  for (const auto& c : cases) {
    try {
      parse_unc_path(c.text);
      // Reached only if the parser did not throw, which would otherwise go unnoticed.
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const InvalidArgument& error) {
      EXPECT_STREQ(error.what(), c.message) << c.text;
    }
  }
}

TEST(SmbLocation, UncPathUsesBackslashesThroughout) {
  EXPECT_EQ((SmbLocation{"files", "projects", "sync/Press Line/3"}).unc_path(),
            "\\\\files\\projects\\sync\\Press Line\\3");
  // An empty folder adds no trailing backslash.
  EXPECT_EQ((SmbLocation{"files", "projects", ""}).unc_path(), "\\\\files\\projects");
  // The way back gives one uniform spelling, whichever slashes came in.
  EXPECT_EQ(parse_unc_path("//files/projects/a/b").unc_path(), "\\\\files\\projects\\a\\b");
}

// A .. is removed without taking its parent along: a/../b becomes a/b, not b. Three dots are an
// ordinary name and stay.
TEST(NormalizeSmbRemotePath, DropsEmptyDotAndDotDotComponents) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"/", ""},
      {"a/b", "a/b"},
      {"\\a\\b\\", "a/b"},
      {"a//b", "a/b"},
      {"./a/./b", "a/b"},
      {"a/../b", "a/b"},
      {"../../etc/passwd", "etc/passwd"},
      {"..\\..\\x", "x"},
      {"..", ""},
      {"a/.../b", "a/.../b"},
      {"Press Line/3/Line2.zap17", "Press Line/3/Line2.zap17"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_smb_remote_path(c.path), c.expected) << c.path;
  }
}

TEST(JoinSmbRemotePath, SkipsEmptyPartsAndStripsSeparators) {
  EXPECT_EQ(join_smb_remote_path({"sync", "Press Line", "3", "Line2.zap17"}), "sync/Press Line/3/Line2.zap17");
  EXPECT_EQ(join_smb_remote_path({"", "Press Line", "3", "Line2.zap17"}), "Press Line/3/Line2.zap17");
  // Each part is normalised before joining, so separators inside "/a\b/" count as well and it adds
  // a/b.
  EXPECT_EQ(join_smb_remote_path({"/a\\b/", "\\.sync-client-write-test\\"}), "a/b/.sync-client-write-test");
  // Parts that hold nothing but separators vanish, so the result has no stray slash.
  EXPECT_EQ(join_smb_remote_path({"", "/"}), "");
}

// A backslash or an @ in the user name means it already names its domain, and the separate one is
// ignored. Blanks around both are trimmed, so a domain of blanks counts as none. An empty user
// stays empty even with a domain.
TEST(SmbCredentials, QualifiesTheUserWithTheDomainUnlessItNamesOne) {
  struct Case {
    SmbCredentials credentials;
    const char* expected;
  } cases[] = {
      {{"operator", "pw", "CORP"}, "CORP\\operator"},
      {{" operator ", "pw", " CORP "}, "CORP\\operator"},
      {{"CORP\\operator", "pw", "OTHER"}, "CORP\\operator"},
      {{"operator@corp.example", "pw", "OTHER"}, "operator@corp.example"},
      {{"operator", "pw", ""}, "operator"},
      {{"operator", "pw", "   "}, "operator"},
      {{"", "pw", "CORP"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.credentials.qualified_username(), c.expected)
        << c.credentials.username << " / " << c.credentials.domain;
  }
}

// The reverse direction, for callers that need the two apart.
TEST(SplitQualifiedUsername, DomainBeforeTheFirstBackslash) {
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(split_qualified_username("CORP\\operator"), Pair("CORP", "operator"));
  EXPECT_EQ(split_qualified_username("operator"), Pair("", "operator"));
  // The @ form is not split: it stays whole as the user, with an empty domain.
  EXPECT_EQ(split_qualified_username("operator@corp.example"), Pair("", "operator@corp.example"));
  EXPECT_EQ(split_qualified_username(""), Pair("", ""));
}

}  // namespace
}  // namespace vyn_sync
