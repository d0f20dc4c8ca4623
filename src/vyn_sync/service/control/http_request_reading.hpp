// How a control request's bytes become an IpcRequest: the HTTP parser with
// the server's limits, and the conversion of the parsed message. Shared by
// the connection and the request fuzzer, so both read requests alike.
// Thread-safe: pure functions on objects owned by the caller.
#pragma once

#include <boost/beast/http.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "vyn_sync/service/control/http_limits.hpp"
#include "vyn_sync/service/control/request.hpp"

namespace vyn_sync {

using IpcRequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Where the request line and headers end in the bytes received so far (just
// past the blank line), or npos while they have not ended.
std::size_t header_block_end(std::string_view received);

// The header block with every "Content-Length" whose value is empty or
// negative written as "0": such a request has no body (its body reads as the
// empty object), which the HTTP parser would refuse as malformed instead.
// nullopt when there is nothing to rewrite.
std::optional<std::string> with_empty_bodies_as_zero_length(std::string_view header_block);

// Header and body limits of `limits` on a parser that has read nothing yet.
void apply_request_limits(IpcRequestParser& parser, const HttpServerLimits& limits);

// Whether the control server serves the method at all (GET, POST, PUT).
bool is_served_method(boost::beast::http::verb method);

// Method, target, headers in order, and the body (moved out of the message).
IpcRequest to_ipc_request(boost::beast::http::request<boost::beast::http::string_body>& message);

}  // namespace vyn_sync
