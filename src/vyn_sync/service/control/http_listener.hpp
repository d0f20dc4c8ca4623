// The control server's listening socket and the threads that serve its
// connections: binds at construction, accepts on the serving thread, and
// serves every connection on a small fixed pool of I/O threads without a
// thread per connection, so any number of connections may wait cheaply.
// Routes that may wait (the cloud, files, the database) run on a fixed pool
// of worker threads, so they never hold up the I/O threads. At most
// `max_connections` are open at once; beyond that the connections that have
// sent the least of their request are closed first, never one whose whole
// request has arrived.
//
// Thread-safety: `serve_forever` runs on one thread (the serving loop);
// `shutdown` may be called from any other thread, more than once;
// `end_connections` from any thread but the pools'. The request handler is
// shared by the pools and is safe for concurrent use.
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
  // Binds and listens at once and starts the I/O and worker threads; throws
  // (boost::system::system_error) when the address cannot be bound, for
  // example a port in use. Port 0 picks a free one. The connection cap is
  // lowered to what the process's open-file limit (raised to its hard limit
  // first) leaves room for.
  HttpListener(const std::string& host, int port, std::shared_ptr<const IpcRequestHandler> handler,
               HttpServerLimits limits, Logger logger);
  // Shuts down, ends connections still waiting for their request, and waits
  // a bounded time (5 s) for requests in flight and the threads.
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  std::pair<std::string, int> address() const;
  // The connection cap in force (see the constructor).
  std::size_t max_connections() const;
  // Accepts until `shutdown`; returns at once when shut down already.
  void serve_forever();
  // Stops the serving loop, waits until it has left and closes the listening
  // socket, so new connections are refused. Requests in flight go on.
  void shutdown();
  // Ends connections still waiting for their request or their answer and
  // waits until `deadline` for requests in flight; true when none is left.
  // The I/O and worker threads then end too.
  bool end_connections(std::chrono::steady_clock::time_point deadline);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vyn_sync
