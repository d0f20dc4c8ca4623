// The control server's listening socket and its connection threads: binds at
// construction, accepts on the serving thread and serves each connection on
// a thread of its own, at most `max_connections` at once (further
// connections wait in the listen queue until a thread ends).
//
// Thread-safety: `serve_forever` runs on one thread (the serving loop);
// `shutdown` may be called from any other thread, more than once. Connection
// threads share the request handler, which is safe for concurrent use.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "vyn_sync/logging/logger.hpp"
#include "vyn_sync/service/control/http_limits.hpp"
#include "vyn_sync/service/control/request_handler.hpp"

namespace vyn_sync {

class HttpListener {
 public:
  // Binds and listens at once; throws (boost::system::system_error) when the
  // address cannot be bound, for example a port in use. Port 0 picks a free one.
  HttpListener(const std::string& host, int port, std::shared_ptr<const IpcRequestHandler> handler,
               HttpServerLimits limits, Logger logger);
  // Shuts down, ends connections still waiting for their request, and waits
  // a bounded time (5 s) for requests in flight.
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  std::pair<std::string, int> address() const;
  // Serves until `shutdown`; returns at once when shut down already.
  void serve_forever();
  // Stops the serving loop, waits until it has left and closes the listening
  // socket, so new connections are refused. Requests in flight go on.
  void shutdown();
  // Ends connections still waiting for their request and waits until
  // `deadline` for requests in flight; true when none is left.
  bool end_connections(std::chrono::steady_clock::time_point deadline);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vyn_sync
