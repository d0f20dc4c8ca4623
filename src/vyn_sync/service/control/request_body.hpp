// Turns a control request's body into a JSON object, as the routes read it.
// Thread-safety: a RequestBody belongs to one request on one thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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

// Parses on first use and keeps the result, so the body is read at most once.
class RequestBody {
 public:
  RequestBody(std::optional<std::string> content_length, const std::string& raw)
      : content_length_(std::move(content_length)), raw_(raw) {}
  const nlohmann::json& json();

 private:
  std::optional<std::string> content_length_;
  const std::string& raw_;
  std::optional<nlohmann::json> parsed_;
};

}  // namespace vyn_sync
