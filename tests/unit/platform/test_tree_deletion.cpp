#include "vyn_sync/platform/tree_deletion.hpp"

#include <gtest/gtest.h>

#include "support/file_helpers.hpp"
#include "support/file_links.hpp"
#include "support/temp_dir.hpp"
#include "vyn_sync/platform/default_layout.hpp"
#include "vyn_sync/platform/file_names.hpp"

namespace vyn_sync::platform {
namespace {

namespace fs = std::filesystem;
using test_support::entry_exists;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Every kind of link the system has, each pointing out of the tree at a
// folder that must survive.
TEST(DeleteTree, LinksAndJunctionsInsideGoWithoutTheirTargets) {
  TempDir temp;
  fs::path root = temp / "sandbox";
  write_file(root / "Project" / "main.st", "program");
  write_file(temp / "outside" / "keep.txt", "precious");
  try {
    test_support::make_folder_link(temp / "outside", root / "Project" / "folder-link");
    test_support::make_file_link(temp / "outside" / "keep.txt", root / "file-link");
#ifdef _WIN32
    test_support::make_junction(temp / "outside", root / "junction");
    ASSERT_EQ(read_file(root / "junction" / "keep.txt"), "precious");  // the junction leads out
#endif
  } catch (const test_support::LinksUnsupported& unsupported) {
    GTEST_SKIP() << unsupported.what() << "; the host-made links below stand in";
  }

  delete_tree_without_following_links(root);

  EXPECT_FALSE(entry_exists(root));
  EXPECT_EQ(read_file(temp / "outside" / "keep.txt"), "precious");
}

TEST(DeleteTree, AJunctionOrLinkAsRootGoesAloneAndAMissingRootIsNoError) {
  TempDir temp;
  write_file(temp / "target" / "keep.txt", "precious");
  EXPECT_NO_THROW(delete_tree_without_following_links(temp / "missing"));
  try {
    test_support::make_folder_link(temp / "target", temp / "link");
    delete_tree_without_following_links(temp / "link");
    EXPECT_FALSE(entry_exists(temp / "link"));
#ifdef _WIN32
    test_support::make_junction(temp / "target", temp / "junction");
    delete_tree_without_following_links(temp / "junction");
    EXPECT_FALSE(entry_exists(temp / "junction"));
#endif
  } catch (const test_support::LinksUnsupported& unsupported) {
    GTEST_SKIP() << unsupported.what();
  }
  EXPECT_EQ(read_file(temp / "target" / "keep.txt"), "precious");
}

// A tree the test script made with a folder link of the host's own (under
// Wine the only links there are: a Windows program there cannot make any):
// deleting it never walks into the link. Wine removes such a link only
// together with what it points at, so there the link stays and is named.
TEST(DeleteTree, ATreeWithAFolderLinkTheHostMadeLeavesItsTarget) {
  auto fixture = get_env("VYN_LINKED_TREE_FIXTURE");
  if (!fixture) GTEST_SKIP() << "no host-made linked tree (scripts/test-windows prepares one under Wine)";
  fs::path root = path_from_utf8(*fixture);
  ASSERT_EQ(read_file(root / "tree" / "folder-link" / "keep.txt"), "precious");  // the link leads out
  try {
    delete_tree_without_following_links(root / "tree");
    EXPECT_FALSE(entry_exists(root / "tree"));
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.path1(), root / "tree" / "folder-link") << error.what();
  }
  EXPECT_FALSE(entry_exists(root / "tree" / "inner"));
  EXPECT_EQ(read_file(root / "outside" / "keep.txt"), "precious");
}

#ifdef _WIN32
// An IDE holds its project file open without sharing deletion: the checkout
// must stay whole and say which file, not lose half of its files.
TEST(DeleteTree, AFileHeldOpenLeavesTheWholeTreeAndIsNamed) {
  TempDir temp;
  fs::path root = temp / "sandbox";
  write_file(root / "a" / "first.txt", "1");
  write_file(root / "b" / "held.project", "2");
  write_file(root / "c" / "last.txt", "3");
  HANDLE held = CreateFileW((root / "b" / "held.project").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  try {
    delete_tree_without_following_links(root);
    ADD_FAILURE() << "no error for a file held open";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.path1(), root / "b" / "held.project");
    EXPECT_NE(std::string(error.what()).find("held open"), std::string::npos) << error.what();
  }
  CloseHandle(held);

  EXPECT_EQ(read_file(root / "a" / "first.txt"), "1");
  EXPECT_EQ(read_file(root / "c" / "last.txt"), "3");
  delete_tree_without_following_links(root);
  EXPECT_FALSE(entry_exists(root));
}
#endif

}  // namespace
}  // namespace vyn_sync::platform
