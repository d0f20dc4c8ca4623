/*
 * Compares the serialised form of JSON values with exact strings: a space after each comma and
 * colon, ASCII-only output and, on request, indentation. Plain objects come out sorted by key,
 * ordered ones in insertion order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "vyn_sync/util/json_text.hpp"

namespace vyn_sync {
namespace {

using nlohmann::json;

TEST(JsonText, WritesTheFixedTextForm) {
  struct Case {
    const char* label;
    json value;
    const char* expected;
  };
  const Case cases[] = {
      {"keys sorted bytewise", json{{"b", 1}, {"B", 2}, {"a", true}}, R"({"B": 2, "a": true, "b": 1})"},
      {"plain text with escapes between runs", "ab\"c\\d\ne\x01", R"("ab\"c\\d\ne\u0001")"},
      {"escape at both ends", "\tmid\t", R"("\tmid\t")"},
      {"two-byte and four-byte UTF-8", "\xc3\xa9x\xf0\x9f\x98\x80", R"("\u00e9x\ud83d\ude00")"},
      {"a cut UTF-8 sequence is escaped byte-wise", "a\xc3", R"("a\u00c3")"},
      {"integers at their limits",
       json::array({std::numeric_limits<std::int64_t>::min(), 0, -1, std::numeric_limits<std::uint64_t>::max()}),
       "[-9223372036854775808, 0, -1, 18446744073709551615]"},
      {"null, false, a float", json::array({nullptr, false, 1.5}), "[null, false, 1.5]"},
      {"empty containers nested", json{{"o", json::object()}, {"l", json::array()}}, R"({"l": [], "o": {}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_text(c.value), c.expected) << c.label;
}

TEST(JsonText, OrderedObjectsKeepTheirOrderAndIndentWorks) {
  nlohmann::ordered_json ordered;
  // z goes in before a, so sorting by key would show up in the result.
  ordered["z"] = 1;
  ordered["a"] = {{"y", "v"}};
  EXPECT_EQ(json_text(ordered), R"({"z": 1, "a": {"y": "v"}})");
  EXPECT_EQ(json_text(ordered, 2), "{\n  \"z\": 1,\n  \"a\": {\n    \"y\": \"v\"\n  }\n}");
}

}  // namespace
}  // namespace vyn_sync
