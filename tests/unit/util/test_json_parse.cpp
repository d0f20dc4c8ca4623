/*
 * Checks JSON parsing under a nesting limit and a scan that reports the shape of a text. The
 * throwing parser, the discarding parser and the scan get the same inputs and must agree on which
 * are too deep. The scan also sums list lengths by path and caps how many paths it keeps.
 */
#include <gtest/gtest.h>

#include "vyn_sync/util/json_parse.hpp"

namespace vyn_sync {
namespace {

// Even levels open an object and odd ones a list, closed in reverse: nested(3) gives
// {"k":[{"k":1}]}.
std::string nested(int levels, const std::string& inside = "") {
  std::string text;
  for (int i = 0; i < levels; ++i) text += i % 2 ? "[" : "{\"k\":";
  text += inside.empty() ? "1" : inside;
  for (int i = levels - 1; i >= 0; --i) text += i % 2 ? "]" : "}";
  return text;
}

TEST(JsonParse, RefusesNestingPastTheBound) {
  struct Case {
    std::string label;
    std::string text;
    int max_depth;
    bool accepted;
  };
  // A scalar has depth 0 and a list counts as one level even when empty. Two levels open with six
  // characters, so the cut at 60,000 leaves 20,000 levels open and none closed.
  const Case cases[] = {
      {"scalar at bound 0", "3", 0, true},
      {"empty list at bound 0", "[]", 0, false},
      {"empty list at bound 1", "[]", 1, true},
      {"at the bound", nested(MAX_JSON_DEPTH), MAX_JSON_DEPTH, true},
      {"one past the bound", nested(MAX_JSON_DEPTH + 1), MAX_JSON_DEPTH, false},
      {"thirty thousand levels", nested(30'000), MAX_JSON_DEPTH, false},
      {"deep but cut short", nested(30'000).substr(0, 60'000), MAX_JSON_DEPTH, false},
      {"deep after shallow items", "[1, [2], {\"a\": 3}, " + nested(200) + "]", MAX_JSON_DEPTH, false},
  };
  for (const auto& c : cases) {
    if (c.accepted) {
      EXPECT_NO_THROW(parse_json_within(c.text, c.max_depth)) << c.label;
    } else {
      EXPECT_ANY_THROW(parse_json_within(c.text, c.max_depth)) << c.label;
    }
    EXPECT_EQ(parse_json_or_discarded(c.text, c.max_depth).is_discarded(), !c.accepted) << c.label;
    EXPECT_EQ(json_shape(c.text, c.max_depth).too_deep, !c.accepted) << c.label;
  }
  // Too much depth and broken syntax are told apart by the exception type.
  EXPECT_THROW(parse_json_within(nested(MAX_JSON_DEPTH + 1)), JsonTooDeep);
  EXPECT_THROW(parse_json_within("{\"a\": "), nlohmann::json::parse_error);
}

TEST(JsonParse, ShapeCountsListsByPathWithoutBuildingTheValue) {
  auto shape = json_shape(R"({"data": {"all": {"items": [{"id": 1, "sub": {"items": [1, 2]}},
                                                       {"id": 2, "sub": {"items": [3]}}, 7]}},
                              "errors": []})");
  EXPECT_TRUE(shape.is_json);
  EXPECT_FALSE(shape.too_deep);
  // Lists at the same path are added up: sub.items has 2 and 1 elements, giving 3. The bare 7
  // counts as an item too.
  const std::map<std::string, std::size_t> expected = {
      {"data.all.items", 3}, {"data.all.items[].sub.items", 3}, {"errors", 0}};
  EXPECT_EQ(shape.list_lengths, expected);
  EXPECT_FALSE(json_shape("{\"a\": [1,").is_json);

  std::string many_lists = "{";
  for (std::size_t i = 0; i < 2 * MAX_SHAPE_PATHS; ++i) many_lists += (i ? ",\"" : "\"") + std::to_string(i) + "\": []";
  EXPECT_EQ(json_shape(many_lists + "}").list_lengths.size(), MAX_SHAPE_PATHS);
}

}  // namespace
}  // namespace vyn_sync
