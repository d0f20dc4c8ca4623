/*
 * Turns a raw body into a JSON object and picks values out of a query string. The checks run in a
 * fixed order: declared length, UTF-8, JSON syntax and depth, then the object type, so each step
 * works on input the previous one accepted. Each refusal is an InvalidArgument, which the request
 * handler answers with 400.
 */
#include "vyn_sync/service/control/request_body.hpp"

#include <charconv>

#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/json_parse.hpp"
#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/utf8_validation.hpp"

namespace vyn_sync {

namespace {

using nlohmann::json;

long long content_length_value(const std::optional<std::string>& header) {
  std::string text = header ? trim(*header) : "";
  if (text.empty()) return 0;
  long long length = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  // The whole text must be digits with an optional minus: "12abc" stops at "a" and is refused, and
  // so are "+5" and a number too large for the type.
  if (error != std::errc() || end != text.data() + text.size()) {
    throw InvalidArgument("Invalid Content-Length header");
  }
  return length;
}

json parse_bounded(std::string_view text) {
  try {
    // The nesting counts inside the body object, which is one level itself.
    return parse_json_within(text, MAX_REQUEST_JSON_DEPTH + 1);
  } catch (const JsonTooDeep&) {
    throw InvalidArgument("JSON request body is nested too deeply");
  } catch (const json::exception&) {
    throw InvalidArgument("Invalid JSON request body");
  }
}

}  // namespace

json parse_request_body(const std::optional<std::string>& content_length, const std::string& body) {
  long long length = content_length_value(content_length);
  if (length <= 0) return json::object();
  // The length is positive here, so the cast to unsigned keeps its value.
  if (static_cast<unsigned long long>(length) > body.size()) {
    throw InvalidArgument("Request body is shorter than its Content-Length");
  }
  // Bytes beyond the declared length are ignored: length 2 with the body "{}xx" reads "{}".
  std::string_view text(body.data(), static_cast<size_t>(length));
  if (!is_valid_utf8(text)) throw InvalidArgument("Request body is not valid UTF-8");
  json value = parse_bounded(text);
  if (!value.is_object()) throw InvalidArgument("JSON request body must be an object");
  return value;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    // Drops the pair and its "&". For "a=1&b=2" that is 4 bytes, leaving "b=2"; the last pair has
    // no "&", so min(3, 4) keeps the removal within the string.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    std::string_view key = pair.substr(0, pair.find('='));
    // The first match wins. "a" and "a=" both give an empty string, and "a=1=2" gives "1=2".
    if (key == name) return std::string(pair.size() > key.size() ? pair.substr(key.size() + 1) : "");
  }
  return std::nullopt;
}

const json& RequestBody::json() {
  // When parsing throws, `parsed_` stays empty, so a later call parses and throws again.
  if (!parsed_) parsed_ = parse_request_body(content_length_, raw_);
  return *parsed_;
}

}  // namespace vyn_sync
