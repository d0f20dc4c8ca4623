/*
 * Reads whole files as text with the outer white space removed, and expects an empty string for a
 * missing path, a folder or a blank file alike.
 */
#include "vyn_sync/util/whole_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/file_helpers.hpp"
#include "support/temp_dir.hpp"

namespace vyn_sync {
namespace {

TEST(ReadTrimmedTextFile, GivesTheValueLessOuterWhiteSpaceAndEmptyWhenThereIsNone) {
  test_support::TempDir folder;
  // Made up front because its case has no content, so the loop writes nothing at that path.
  std::filesystem::create_directory(folder / "a-folder");
  struct Case {
    std::string name;
    std::optional<std::string> content;  // nullopt: no file is written
    std::string expected;
  };
  // White space inside the value stays, including line breaks between lines; only the two ends are
  // trimmed.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, ""},
      {"a-folder", std::nullopt, ""},
      {"empty", "", ""},
      {"blank", " \t\r\n\v\f", ""},
      {"token", "  abc-123\r\n", "abc-123"},
      {"all-blanks", "\t\v\f token \n\n", "token"},
      {"inner", " two words\n", "two words"},
      {"lines", "line one\nline two\n", "line one\nline two"},  // the whole file, not its first line
  };
  for (const auto& c : cases) {
    if (c.content) test_support::write_file(folder / c.name, *c.content);
    EXPECT_EQ(read_trimmed_text_file(folder / c.name), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vyn_sync
