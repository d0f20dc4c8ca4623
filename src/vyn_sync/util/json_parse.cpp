/*
 * Parses JSON under a nesting bound and can also measure its lists without building the document.
 * The parse functions share one template whose callback throws once a container opens too deep.
 * The shape reader instead follows parser events with a stack of open containers, adds up list
 * lengths by path, and stops the parse by returning false.
 */
#include "vyn_sync/util/json_parse.hpp"

#include <string>
#include <vector>

namespace vyn_sync {

namespace {

// The parser hands its callback the depth of every value; failing the parse
// on the first value past the bound stops it before the deep part is built.
template <class Json>
Json parse_within(std::string_view text, int max_depth) {
  auto limit_depth = [max_depth](int depth, typename Json::parse_event_t event, Json&) {
    using Event = typename Json::parse_event_t;
    // The outermost container has depth 0, so with a bound of 2 "[[1]]" passes and the third
    // bracket of "[[[" throws. Scalars are not checked.
    if ((event == Event::object_start || event == Event::array_start) && depth >= max_depth) {
      throw JsonTooDeep(max_depth);
    }
    return true;
  };
  return Json::parse(text, limit_depth);
}

// Keys are cut in paths: they come from outside too.
constexpr std::size_t MAX_SHAPE_KEY_CHARACTERS = 64;

// Keeps only the path of open containers and one count per open list.
class ShapeReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  ShapeReader(int max_depth, JsonShape& shape) : max_depth_(max_depth), shape_(shape) {}

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(false); }
  bool key(string_t& key) override {
    open_.back().key = key;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  // Returning false ends the parse without an exception, and `json_shape` then reports text that
  // is not JSON.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Open {
    bool is_list;
    std::string path;  // of this container
    std::string key;   // of the member being read (objects)
    std::size_t count = 0;
  };

  // Counts direct elements only: a value inside an object adds nothing to the list around that
  // object.
  bool value() {
    if (!open_.empty() && open_.back().is_list) ++open_.back().count;
    return true;
  }
  // In {"a":[{"b":[1]}]} the root has the path "", the outer list "a", its element "a[]" and the
  // inner list "a[].b".
  std::string child_path() const {
    if (open_.empty()) return "";
    const auto& parent = open_.back();
    if (parent.is_list) return parent.path + "[]";
    auto key = parent.key.substr(0, MAX_SHAPE_KEY_CHARACTERS);
    return parent.path.empty() ? key : parent.path + "." + key;
  }
  bool open(bool is_list) {
    if (static_cast<int>(open_.size()) >= max_depth_) {
      shape_.too_deep = true;
      return false;
    }
    // Counting and building the path both need the parent on top of the stack, so they come before
    // the push.
    value();
    auto path = child_path();
    open_.push_back({is_list, std::move(path), "", 0});
    return true;
  }
  bool close() {
    const auto& done = open_.back();
    if (done.is_list) {
      auto found = shape_.list_lengths.find(done.path);
      // Lists at the same path are added up: {"a":[{"b":[1,2]},{"b":[3]}]} gives 2 for "a" and 3
      // for "a[].b". Once the map is full, new paths are ignored while known ones keep growing.
      if (found != shape_.list_lengths.end()) {
        found->second += done.count;
      } else if (shape_.list_lengths.size() < MAX_SHAPE_PATHS) {
        shape_.list_lengths.emplace(done.path, done.count);
      }
    }
    open_.pop_back();
    return true;
  }

  int max_depth_;
  JsonShape& shape_;
  std::vector<Open> open_;
};

}  // namespace

// A list is recorded when it closes, so after a stop for depth the lists still open are absent
// from the result.
JsonShape json_shape(std::string_view text, int max_depth) {
  JsonShape shape;
  ShapeReader reader(max_depth, shape);
  // The last argument turns strict mode off: text after the first complete value is not examined.
  bool complete = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, false);
  // Stopping for depth also makes the parse return false, so the flag tells it apart from a syntax
  // error.
  shape.is_json = complete || shape.too_deep;
  return shape;
}

JsonTooDeep::JsonTooDeep(int max_depth)
    : std::runtime_error("JSON nested deeper than " + std::to_string(max_depth) + " levels"), max_depth_(max_depth) {}

nlohmann::json parse_json_within(std::string_view text, int max_depth) {
  return parse_within<nlohmann::json>(text, max_depth);
}

nlohmann::ordered_json parse_ordered_json_within(std::string_view text, int max_depth) {
  return parse_within<nlohmann::ordered_json>(text, max_depth);
}

// Malformed and too deeply nested text both give a discarded value, which callers detect with
// is_discarded(). Other exceptions, such as a failed allocation, pass through.
nlohmann::json parse_json_or_discarded(std::string_view text, int max_depth) {
  try {
    return parse_json_within(text, max_depth);
  } catch (const JsonTooDeep&) {
  } catch (const nlohmann::json::exception&) {
  }
  return nlohmann::json(nlohmann::json::value_t::discarded);
}

}  // namespace vyn_sync
