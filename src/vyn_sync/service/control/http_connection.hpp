// One accepted control connection, served without a thread of its own: reads
// one request within the limits, hands it to the request handler (on the I/O
// thread when it answers at once, else on a worker thread), writes the answer
// (HTTP/1.0, JSON) and closes. A route's deferred answer is awaited, bounded,
// without holding any thread.
//
// Thread-safety: every step runs on the connection's I/O thread; `evict`, `end`
// and the progress figures may be used from any thread.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "vyn_sync/logging/logger.hpp"
#include "vyn_sync/service/control/http_limits.hpp"
#include "vyn_sync/service/control/request_handler.hpp"

namespace vyn_sync {

inline constexpr const char* IPC_SERVER_HEADER = "SyncClientServiceHttp/1.0";

class HttpConnection;

// The server around its connections.
class HttpConnectionHost {
 public:
  virtual ~HttpConnectionHost() = default;
  virtual const IpcRequestHandler& handler() const = 0;
  virtual const HttpServerLimits& limits() const = 0;
  virtual const Logger& logger() const = 0;
  // Runs `job` on a worker thread; false (and `job` dropped) once the
  // workers have ended.
  virtual bool run_on_worker(std::function<void()> job) = 0;
  // Runs `job` on `strand`; false (and `job` dropped) once the I/O threads
  // have ended, so a late deferred answer never reaches a dead loop.
  virtual bool run_on_strand(const boost::asio::any_io_executor& strand, std::function<void()> job) = 0;
  // Called from the connection's destructor.
  virtual void connection_ended(const HttpConnection* connection) noexcept = 0;
};

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  // `socket` must belong to one I/O thread's io_context, which then runs
  // every step of the connection (so no strand is needed).
  HttpConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<HttpConnectionHost> host);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  void start();
  // Closes the connection if its request has not fully arrived yet (or it
  // only drains after a refusal): the server is at its connection cap.
  void evict();
  // Closes the connection unless a route is running for it: the server is
  // ending. A route that finishes later still gets its answer written.
  void end();

  // Bytes of the request received so far, and whether the connection may be
  // evicted (it has not handed a whole request to the handler).
  std::size_t bytes_received() const { return bytes_received_.load(std::memory_order_relaxed); }
  bool is_evictable() const;
  std::chrono::steady_clock::time_point accepted_at() const { return accepted_at_; }
  bool eviction_claimed() const { return eviction_claimed_.load(); }
  // Claims the connection for eviction; false when another caller has.
  bool claim_for_eviction() { return !eviction_claimed_.exchange(true); }

 private:
  enum class Phase { header, body, handling, awaiting, writing, lingering, closed };
  struct State;

  void _read_header();
  void _on_header(std::size_t end);
  void _read_body();
  void _on_request();
  void _respond(IpcResponse response);
  void _await(std::function<void(IpcResponseSink)> deferred);
  void _watch_client_while_awaiting();
  void _take_deferred(IpcResponse response);
  void _refuse(IpcResponse response);
  void _write(IpcResponse response, std::function<void()> then);
  void _drain();
  void _close();
  void _set_phase(Phase phase) { phase_.store(phase, std::memory_order_relaxed); }

  // Made on the I/O thread in `start`: what a request costs is allocated and
  // freed by the thread that serves it.
  std::unique_ptr<State> state_;
  boost::asio::ip::tcp::socket socket_;          // until `start` hands it to the state
  const boost::asio::any_io_executor executor_;  // the I/O thread's loop
  std::shared_ptr<HttpConnectionHost> host_;
  std::chrono::steady_clock::time_point accepted_at_;
  std::atomic<std::size_t> bytes_received_{0};
  std::atomic<Phase> phase_{Phase::header};
  std::atomic<bool> eviction_claimed_{false};
};

}  // namespace vyn_sync
