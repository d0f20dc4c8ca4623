// Turns a control request's body into a JSON object, as the routes read it.
// Thread-safety: a RequestBody belongs to one request on one thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vyn_sync {

// Deeper nesting is refused: no route reads more than a few levels, and deep
// values would cost deep recursion wherever they are copied or written.
inline constexpr int MAX_REQUEST_JSON_DEPTH = 64;

// The JSON object of a body whose "Content-Length" header had the value given
// (nullopt: no header). A missing, empty, zero or negative length gives the
// empty object without looking at the body. Invalid input (InvalidArgument)
// when the length is not a number or exceeds the body, the bytes are not
// UTF-8, the text is not JSON ("Invalid JSON request body"), nests deeper than
// MAX_REQUEST_JSON_DEPTH, or is not an object ("JSON request body must be an
// object").
nlohmann::json parse_request_body(const std::optional<std::string>& content_length, const std::string& body);

// The value of `name` in a query string ("a=1&b=2", no "?"), undecoded;
// nullopt when absent.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

// What a route reads of its request: the body, parsed on first use and kept
// so it is read at most once, and the target's query string.
class RequestBody {
 public:
  RequestBody(std::optional<std::string> content_length, const std::string& raw, std::string query = "")
      : content_length_(std::move(content_length)), raw_(raw), query_(std::move(query)) {}
  const nlohmann::json& json();
  const std::string& query() const { return query_; }

 private:
  std::optional<std::string> content_length_;
  const std::string& raw_;
  std::string query_;
  std::optional<nlohmann::json> parsed_;
};

}  // namespace vyn_sync
