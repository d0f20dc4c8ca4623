/*
 * Prepares request bytes for the HTTP parser and turns the parsed message into an IpcRequest. One
 * step finds where the header block ends, another rewrites the Content-Length lines that the
 * parser would refuse, and the limits are set on the parser itself. The last step copies method,
 * target and headers and moves the body out. The functions share no state and work on their
 * arguments alone.
 */
#include "vyn_sync/service/control/http_request_reading.hpp"

#include <charconv>
#include <cstdint>

#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view LINE_END = "\r\n";
constexpr std::string_view BLOCK_END = "\r\n\r\n";

// "-5" and "-0" give true. "5" gives false at the sign check, and "-5x" gives false because the
// number ends before the "x"; both stay as they are for the parser.
bool is_empty_or_negative(std::string_view value) {
  std::string text = trim(value);
  if (text.empty()) return true;
  if (text[0] != '-') return false;
  long long length = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  // A value too long for the type is a large number either way: the parser judges it.
  return error == std::errc() && end == text.data() + text.size() && length <= 0;
}

}  // namespace

std::size_t header_block_end(std::string_view received) {
  std::size_t found = received.find(BLOCK_END);
  return found == std::string_view::npos ? found : found + BLOCK_END.size();
}

std::optional<std::string> with_empty_bodies_as_zero_length(std::string_view header_block) {
  std::optional<std::string> result;
  // For "Content-Length: -5" the text up to and including the colon is copied, " 0" is appended,
  // and `copied` skips to the line's end, so the CRLF follows with the next append.
  std::size_t copied = 0;  // bytes of `header_block` already in `result`
  for (std::size_t start = 0; start < header_block.size();) {
    std::size_t end = header_block.find(LINE_END, start);
    if (end == std::string_view::npos) end = header_block.size();
    std::string_view line = header_block.substr(start, end - start);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && iequals(line.substr(0, colon), "Content-Length") &&
        is_empty_or_negative(line.substr(colon + 1))) {
      if (!result) result.emplace();
      result->append(header_block.substr(copied, start + colon + 1 - copied)).append(" 0");
      copied = end;
    }
    // After a last line without CRLF this lies past the block's end, which ends the loop; `copied`
    // never exceeds the size, so the final substr cannot throw.
    start = end + LINE_END.size();
  }
  if (result) result->append(header_block.substr(copied));
  return result;
}

void apply_request_limits(IpcRequestParser& parser, const HttpServerLimits& limits) {
  parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
  parser.body_limit(limits.body_limit);
}

bool is_served_method(http::verb method) {
  return method == http::verb::get || method == http::verb::post || method == http::verb::put;
}

IpcRequest to_ipc_request(http::request<http::string_body>& message) {
  IpcRequest request{.method = std::string(message.method_string()),
                     .target = std::string(message.target()),
                     .headers = {},
                     .body = std::move(message.body())};
  // A header sent twice gives two entries, in the order received.
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return request;
}

}  // namespace vyn_sync
