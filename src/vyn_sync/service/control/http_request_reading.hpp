// How a control request's bytes become an IpcRequest: the HTTP parser with
// the server's limits, and the conversion of the parsed message. Shared by
// the connection and the request fuzzer, so both read requests alike.
// Thread-safe: pure functions on objects owned by the caller.
#pragma once

#include <boost/beast/http.hpp>

#include "vyn_sync/service/control/http_limits.hpp"
#include "vyn_sync/service/control/request.hpp"

namespace vyn_sync {

using IpcRequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Header and body limits of `limits` on a parser that has read nothing yet.
void apply_request_limits(IpcRequestParser& parser, const HttpServerLimits& limits);

// Whether the control server serves the method at all (GET, POST, PUT).
bool is_served_method(boost::beast::http::verb method);

// Method, target, headers in order, and the body (moved out of the message).
IpcRequest to_ipc_request(boost::beast::http::request<boost::beast::http::string_body>& message);

}  // namespace vyn_sync
