// Parsing JSON that comes from outside the process (the cloud, a peer, a
// file someone else can write) with a bound on its nesting. The parser
// itself never recurses, but copying, comparing, writing and sanitising a
// value do: a value that was never allowed deeper than the bound keeps every
// later walk over it within a known stack depth.
// Thread-safety: pure functions.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vyn_sync {

// Deeper than any answer or message the peers send (a group tree of eleven
// levels is about forty), far below what a walk could not survive.
inline constexpr int MAX_JSON_DEPTH = 128;

// A text nested deeper than the bound it was parsed with.
class JsonTooDeep : public std::runtime_error {
 public:
  explicit JsonTooDeep(int max_depth);
  int max_depth() const { return max_depth_; }

 private:
  int max_depth_;
};

// The value of `text`. Throws nlohmann::json::parse_error for text that is
// not JSON and JsonTooDeep for nesting past `max_depth` levels of objects and
// lists (a scalar is level 0, "[]" level 1).
nlohmann::json parse_json_within(std::string_view text, int max_depth = MAX_JSON_DEPTH);
nlohmann::ordered_json parse_ordered_json_within(std::string_view text, int max_depth = MAX_JSON_DEPTH);

// As parse_json_within, but a discarded value (is_discarded()) instead of
// either error, for callers that treat both as "not usable JSON".
nlohmann::json parse_json_or_discarded(std::string_view text, int max_depth = MAX_JSON_DEPTH);

// What a large document holds, read without building it: for logging an
// answer by its sizes and counts rather than by its content.
struct JsonShape {
  bool is_json = false;
  bool too_deep = false;  // stopped at the first level past the bound
  // Elements of the lists at each path ("data.readAllProjects.items"; a
  // list inside a list adds "[]"), added up over every list at that path.
  // At most MAX_SHAPE_PATHS paths are kept.
  std::map<std::string, std::size_t> list_lengths;
};
inline constexpr std::size_t MAX_SHAPE_PATHS = 32;

JsonShape json_shape(std::string_view text, int max_depth = MAX_JSON_DEPTH);

}  // namespace vyn_sync
