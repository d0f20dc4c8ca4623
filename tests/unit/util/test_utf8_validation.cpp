#include <gtest/gtest.h>

#include "vyn_sync/util/utf8_validation.hpp"

namespace vyn_sync {
namespace {

TEST(Utf8Validation, RefusesMalformedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // 2-, 3- and 4-byte characters
      {"\xF4\x8F\xBF\xBF", true},                       // U+10FFFF, the last code point
      {"\xFF", false},                                  // never a lead byte
      {"\x80", false},                                  // continuation without a lead
      {"\xC3", false},                                  // cut short
      {"\xC0\xAF", false},                              // overlong "/"
      {"\xE0\x80\xAF", false},                          // overlong in three bytes
      {"\xED\xA0\x80", false},                          // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", false},                      // beyond U+10FFFF
      {"\xC3\x28", false},                              // second byte not a continuation
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(is_valid_utf8(bytes), valid) << ::testing::PrintToString(bytes);
}

}  // namespace
}  // namespace vyn_sync
