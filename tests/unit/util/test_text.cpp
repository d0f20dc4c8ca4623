/*
 * Checks splitting on a separator, where n separators always give n + 1 pieces, and UTF-8 helpers
 * that count characters, not bytes.
 */
#include <gtest/gtest.h>

#include "vyn_sync/util/text.hpp"

namespace vyn_sync {
namespace {

TEST(Split, KeepsEmptyPieces) {
  EXPECT_EQ(split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(split("header.payload.", '.'), (std::vector<std::string>{"header", "payload", ""}));
  EXPECT_EQ(split("", ','), (std::vector<std::string>{""}));
}

TEST(Utf8, CountsAndCutsWholeCharacters) {
  // Five characters in 1 + 2 + 3 + 4 + 1 = 11 bytes; a prefix of four takes 10.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a, e-acute, euro, emoji, z
  EXPECT_EQ(utf8_length(text), 5u);
  EXPECT_EQ(utf8_length(""), 0u);
  EXPECT_EQ(utf8_prefix(text, 2), "a\xC3\xA9");
  EXPECT_EQ(utf8_prefix(text, 4), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8_prefix(text, 0), "");
  EXPECT_EQ(utf8_prefix(text, 99), text);
}

}  // namespace
}  // namespace vyn_sync
