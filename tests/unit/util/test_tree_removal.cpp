/*
 * Builds real trees in a temporary folder, removes them and checks what is left. Links are the
 * main concern: the link itself must go while its target keeps its content. Where links cannot be
 * made, the test is skipped.
 */
#include "vyn_sync/util/tree_removal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/file_helpers.hpp"
#include "support/file_links.hpp"
#include "support/temp_dir.hpp"

namespace vyn_sync {
namespace {

namespace fs = std::filesystem;
using test_support::entry_exists;
using test_support::make_file_link;
using test_support::make_folder_link;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

TEST(RemoveTree, RemovesEveryFileAndFolderButNeverFollowsLinks) {
  TempDir temp;
  fs::path root = temp / "tree";
  // 17 and 3 share no factor, so the 300 files spread over all 51 combinations of outer and inner
  // folder.
  for (int i = 0; i < 300; ++i)
    write_file(root / ("d" + std::to_string(i % 17)) / ("e" + std::to_string(i % 3)) / ("f" + std::to_string(i)), "x");
  write_file(root / "top.txt", "x");
  fs::create_directories(root / "empty" / "deeper");
  write_file(temp / "outside" / "keep.txt", "precious");
  try {
    // The loop above has already created d1, so this link sits among ordinary entries below the
    // root.
    make_folder_link(temp / "outside", root / "d1" / "folder-link");
    make_file_link(temp / "outside" / "keep.txt", root / "file-link");
    // Nothing exists at the target, so removal has to work on the link without resolving it.
    make_file_link(temp / "nowhere", root / "dangling-link");
  } catch (const test_support::LinksUnsupported& unsupported) {
    GTEST_SKIP() << unsupported.what();
  }

  remove_tree(root);

  EXPECT_FALSE(entry_exists(root));
  EXPECT_EQ(read_file(temp / "outside" / "keep.txt"), "precious");
}

TEST(RemoveTree, AMissingRootIsNoErrorAndAFileOrLinkRootGoesAlone) {
  TempDir temp;
  EXPECT_NO_THROW(remove_tree(temp / "missing"));
  write_file(temp / "single.txt", "x");
  remove_tree(temp / "single.txt");
  EXPECT_FALSE(fs::exists(temp / "single.txt"));
  write_file(temp / "target" / "keep.txt", "precious");
  try {
    make_folder_link(temp / "target", temp / "link");
  } catch (const test_support::LinksUnsupported& unsupported) {
    GTEST_SKIP() << unsupported.what();
  }
  // The root itself is a link here, so following it would empty the target folder.
  remove_tree(temp / "link");
  EXPECT_FALSE(entry_exists(temp / "link"));
  EXPECT_EQ(read_file(temp / "target" / "keep.txt"), "precious");
}

}  // namespace
}  // namespace vyn_sync
