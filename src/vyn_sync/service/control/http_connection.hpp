// Serves one accepted control connection on the calling thread: reads one
// request within the limits, hands it to the request handler, writes the
// answer (HTTP/1.0, JSON) and closes the connection.
//
// Thread-safety: one call per connection, on that connection's own thread;
// the socket must belong to an io_context used by no other thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "vyn_sync/logging/logger.hpp"
#include "vyn_sync/service/control/http_limits.hpp"
#include "vyn_sync/service/control/request_handler.hpp"

namespace vyn_sync {

inline constexpr const char* IPC_SERVER_HEADER = "SyncClientServiceHttp/1.0";

// Returns when the connection is closed, or at once after `io.stop()` from
// another thread while the request is still being read or written (the
// request's own operation, once started, runs to its end).
void serve_http_connection(boost::asio::io_context& io, boost::asio::ip::tcp::socket socket,
                           const IpcRequestHandler& handler, const HttpServerLimits& limits, const Logger& logger);

}  // namespace vyn_sync
