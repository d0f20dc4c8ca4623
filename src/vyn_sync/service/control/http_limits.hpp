// The input limits of the control server. Every local user can connect to
// the loopback port, so no client may hold a thread or memory without bound.
#pragma once

#include <chrono>
#include <cstddef>

namespace vyn_sync {

struct HttpServerLimits {
  // Request line and headers together; beyond it: 431.
  size_t header_limit = 16 * 1024;
  // The body; a larger "Content-Length" gets 413 before any body byte is read.
  size_t body_limit = 1024 * 1024;
  // Request line and headers must have arrived within this time, counted
  // from the connection's acceptance; else the connection is closed.
  std::chrono::milliseconds header_timeout{5'000};
  // The whole request (line, headers, body) must arrive within this time,
  // counted from the connection's acceptance; else the connection is closed.
  std::chrono::milliseconds read_timeout{10'000};
  // Writing the response.
  std::chrono::milliseconds write_timeout{10'000};
  // A route that answers later (a long poll) must have answered by then;
  // else the client gets 503.
  std::chrono::milliseconds deferred_timeout{60'000};
  // Connections open at once. A waiting connection costs a socket and a few
  // KiB, no thread, so the cap is set where holding it costs a client
  // thousands of sockets; beyond it the connections that have sent the least
  // of a request are closed first (lowered at start when the process may not
  // open that many files).
  size_t max_connections = 4096;
  // Threads that read and write every connection, and answer the routes that
  // only read the service's memory.
  size_t io_threads = 4;
  // Threads that run every other route (they may wait on the cloud, a file
  // or the database), so a slow one never delays a status request.
  size_t worker_threads = 4;
  // After an error answer, unread input is drained this long at most, so
  // the client reads the answer instead of a connection reset.
  std::chrono::milliseconds linger_timeout{2'000};
};

}  // namespace vyn_sync
