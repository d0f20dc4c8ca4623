/*
 * Carries one HTTP request per accepted socket through a chain of asynchronous steps: read the
 * header block, read the body, run the route, write the JSON answer, close. Pending reads, writes
 * and waits hold a shared_ptr to the connection, so it lives until the last of them has finished.
 * The current step is kept in phase_, which handlers that may complete late compare before acting.
 * A route runs on the I/O thread or on a worker, whose result is posted back to the I/O thread
 * before it is written. The start method comes first, because it creates the state that the other
 * steps use.
 */
#include "vyn_sync/service/control/http_connection.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <string>

#include "vyn_sync/service/contract/ipc_constants.hpp"
#include "vyn_sync/service/control/http_request_reading.hpp"
#include "vyn_sync/util/json_text.hpp"

namespace vyn_sync {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Header bytes asked for per read: a whole common request in one read, and
// small enough that a connection's state stays in the allocator's per-thread
// cache (large blocks take the process-wide heap's lock).
constexpr std::size_t HEADER_READ = 512;
// Bytes read and dropped at a time while draining or watching a client.
constexpr std::size_t DROPPED_READ = 256;

// Aborted operations count as a disconnect because _close cancels a pending read; without that,
// evicting a connection in mid-body would be taken for a malformed request.
bool is_disconnect(const error_code& error) {
  return error == http::error::end_of_stream || error == asio::error::eof || error == asio::error::connection_reset ||
         error == asio::error::broken_pipe || error == asio::error::operation_aborted;
}

// The one answer a deferred route may give; later ones are dropped. The sink
// holds the connection weakly, so a sink kept past the connection is harmless.
struct DeferredAnswer {
  std::atomic_flag given;
  std::weak_ptr<HttpConnection> connection;
  // True for the first caller only. The timer, the sink, the client watch, a throwing route and
  // end() compete here, possibly from different threads, and just the winner may act.
  bool take() { return !given.test_and_set(); }
};

// The answer's header as the HTTP serializer would write it, built in one
// string: the fields never vary but the status and the length.
std::string response_head(int status, std::size_t body_size) {
  std::string head;
  head.reserve(160);
  head += "HTTP/1.0 ";
  head += std::to_string(status);
  head += ' ';
  // The reason phrase follows from the status: 404 gives "HTTP/1.0 404 Not Found".
  auto reason = http::obsolete_reason(static_cast<http::status>(status));
  head.append(reason.data(), reason.size());
  head += "\r\nServer: ";
  head += IPC_SERVER_HEADER;
  head += "\r\nContent-Type: ";
  head += JSON_CONTENT_TYPE;
  head += "\r\nContent-Length: ";
  head += std::to_string(body_size);
  head += "\r\n\r\n";
  return head;
}

}  // namespace

// Holds what the asynchronous operations point into, so nothing here may be freed or resized while
// an operation that uses it is pending.
struct HttpConnection::State {
  // The timer takes its executor from the stream, so the stream must stay declared before it.
  explicit State(tcp::socket socket) : stream(std::move(socket)), timer(stream.get_executor()) {}

  beast::tcp_stream stream;
  asio::steady_timer timer;  // the deferred answer's time-out
  std::string header;        // bytes up to and past the header block's end
  // Shared by the client watch and the drain. They cannot overlap: one belongs to an awaited
  // answer, the other to a request refused before any route ran.
  std::array<char, DROPPED_READ> dropped{};
  beast::flat_buffer buffer;
  // Optional so that it can be destroyed as soon as the request has been extracted, before a
  // possibly long route runs.
  std::optional<IpcRequestParser> parser{std::in_place};
  // Read by the worker thread while the phase is handling; the I/O thread must not change it
  // during that time.
  IpcRequest request;
  std::string head;  // the answer's status line and header fields
  std::string body;
  // Null until _await sets it. Kept here so that end() and the client watch can take the answer
  // and turn a later one away.
  std::shared_ptr<DeferredAnswer> deferred;
  // Runs once the answer is written (or could not be): a route's after_response.
  std::function<void()> after_write;
};

// The executor is copied out because start moves the socket away, while evict, end and the workers
// still need a place to post to. It is read from socket_, which must therefore be declared first.
HttpConnection::HttpConnection(tcp::socket socket, std::shared_ptr<HttpConnectionHost> host)
    : socket_(std::move(socket)),
      executor_(socket_.get_executor()),
      host_(std::move(host)),
      accepted_at_(std::chrono::steady_clock::now()) {}

// The host is owned jointly, so it still exists here; the pointer serves it as a key for
// forgetting this connection.
HttpConnection::~HttpConnection() { host_->connection_ended(this); }

// Only a hint to callers on other threads, since the phase may change right after the load; evict
// checks again on the I/O thread.
bool HttpConnection::is_evictable() const {
  Phase phase = phase_.load(std::memory_order_relaxed);
  return phase == Phase::header || phase == Phase::body || phase == Phase::lingering;
}

void HttpConnection::start() {
  asio::post(executor_, [self = shared_from_this()] {
    self->state_ = std::make_unique<State>(std::move(self->socket_));
    apply_request_limits(*self->state_->parser, self->host_->limits());
    self->_read_header();
  });
}

void HttpConnection::evict() {
  asio::post(executor_, [self = shared_from_this()] {
    // The request may have been completed between the choice of this connection and this task; it
    // is then served instead of closed.
    if (!self->is_evictable()) return;
    self->host_->logger().debug("HTTP IPC: connection closed after %s bytes: too many open connections",
                                self->bytes_received());
    self->_close();
  });
}

void HttpConnection::end() {
  asio::post(executor_, [self = shared_from_this()] {
    // The worker's result will still be posted back and written, and that write closes the
    // connection.
    if (self->phase_.load() == Phase::handling) return;
    // Taken before closing, so that a sink called later finds the answer given and does nothing.
    if (self->state_->deferred) self->state_->deferred->take();
    self->_close();
  });
}

void HttpConnection::_read_header() {
  const auto& limits = host_->limits();
  // An absolute deadline, set again to the same moment before each read, so a client sending one
  // byte at a time gains no extra time.
  state_->stream.expires_at(accepted_at_ + std::min(limits.header_timeout, limits.read_timeout));
  auto& header = state_->header;
  std::size_t before = header.size();
  header.resize(before + HEADER_READ);
  state_->stream.async_read_some(asio::buffer(header.data() + before, HEADER_READ),
                                 [self = shared_from_this(), before](error_code error, std::size_t received) {
                                   auto& header = self->state_->header;
                                   // Cuts off the part of the 512 bytes that was not filled;
                                   // otherwise the search below would run over padding.
                                   header.resize(before + received);
                                   if (error) {
                                     if (error == beast::error::timeout) {
                                       self->host_->logger().debug(
                                           "HTTP IPC: request headers not received within %s ms; connection closed",
                                           self->host_->limits().header_timeout.count());
                                     }
                                     return self->_close();
                                   }
                                   // The four-byte end of the header can be split between two
                                   // reads, so the search goes back three bytes. With 512 bytes
                                   // held before this read it starts at 509, and a result of 5
                                   // means position 514 in the whole header. The test for less
                                   // than 3 keeps the unsigned subtraction from wrapping.
                                   std::size_t searched_from = before < 3 ? 0 : before - 3;
                                   self->bytes_received_.fetch_add(received, std::memory_order_relaxed);
                                   std::size_t end = header_block_end(std::string_view(header).substr(searched_from));
                                   if (end != std::string::npos) return self->_on_header(searched_from + end);
                                   // Reached only when no end was found. At the default limit of
                                   // 16384, 32 full reads are still accepted and the next byte is
                                   // refused. An end found in the same read skips this test, and
                                   // the parser's own limit error is answered in _on_header.
                                   if (header.size() > self->host_->limits().header_limit) {
                                     return self->_refuse(error_response(431, "Request header is too large"));
                                   }
                                   self->_read_header();
                                 });
}

void HttpConnection::_on_header(std::size_t end) {
  std::string_view block = std::string_view(state_->header).substr(0, end);
  std::optional<std::string> rewritten = with_empty_bodies_as_zero_length(block);
  // The view now points into the local string, which must outlive the put below.
  if (rewritten) block = *rewritten;
  auto& parser = *state_->parser;
  error_code error;
  parser.put(asio::buffer(block.data(), block.size()), error);
  // A block that parses without error but does not complete a header is treated as malformed and
  // gets 400.
  if (!error && !parser.is_header_done()) error = http::error::partial_message;
  // The two limit errors are picked out before the general test, which would answer them with 400.
  if (error == http::error::header_limit) return _refuse(error_response(431, "Request header is too large"));
  if (error == http::error::body_limit) return _refuse(error_response(413, "Request body is too large"));
  if (error) {
    host_->logger().debug("HTTP IPC: malformed request: %s", error.message());
    return _refuse(error_response(400, "Malformed HTTP request"));
  }
  if (!is_served_method(parser.get().method())) return _refuse(error_response(501, "Unsupported method"));
  // Body bytes that came with the header are the parser's first input.
  std::string_view rest = std::string_view(state_->header).substr(end);
  // The rest is cut from the header as received, so a rewritten block of another length does not
  // shift it: 600 bytes with the end at 580 leave 20. It is a view into the header and must be
  // copied before that is cleared.
  auto space = state_->buffer.prepare(rest.size());
  state_->buffer.commit(asio::buffer_copy(space, asio::buffer(rest.data(), rest.size())));
  state_->header.clear();
  state_->header.shrink_to_fit();
  // A request without a body, or whose body needs no further input, skips the body phase.
  if (parser.is_done()) return _on_request();
  _set_phase(Phase::body);
  _read_body();
}

void HttpConnection::_read_body() {
  // Counted from acceptance too, so time spent on the header is taken from the body's share: after
  // 4 s of header, the default 10 s leave 6.
  state_->stream.expires_at(accepted_at_ + host_->limits().read_timeout);
  http::async_read(state_->stream, state_->buffer, *state_->parser,
                   [self = shared_from_this()](error_code error, std::size_t) {
                     if (!error) return self->_on_request();
                     const auto& logger = self->host_->logger();
                     if (error == http::error::body_limit) {
                       return self->_refuse(error_response(413, "Request body is too large"));
                     }
                     if (error == beast::error::timeout) {
                       logger.debug("HTTP IPC: request not received within %s ms; connection closed",
                                    self->host_->limits().read_timeout.count());
                     } else if (!is_disconnect(error)) {
                       logger.debug("HTTP IPC: malformed request: %s", error.message());
                       return self->_refuse(error_response(400, "Malformed HTTP request"));
                     }
                     self->_close();
                   });
}

void HttpConnection::_on_request() {
  _set_phase(Phase::handling);
  // Lifts the read deadline, so that a slow route, or the client watch during a deferred answer,
  // is not cut off by it.
  state_->stream.expires_never();
  state_->request = to_ipc_request(state_->parser->get());
  state_->parser.reset();
  state_->buffer = beast::flat_buffer();
  const IpcRequestHandler& handler = host_->handler();
  // Runs on the I/O thread, where a slow handler would hold up the other connections of the same
  // loop.
  if (handler.answers_at_once(state_->request)) return _respond(handler.handle(state_->request));
  auto self = shared_from_this();
  bool queued = host_->run_on_worker([self] {
    IpcResponse response = self->host_->handler().handle(self->state_->request);
    auto executor = self->executor_;
    self->host_->run_on_strand(
        executor, [self, response = std::move(response)]() mutable { self->_respond(std::move(response)); });
  });
  // The workers have ended, so no answer can come.
  if (!queued) _close();
}

void HttpConnection::_respond(IpcResponse response) {
  const Logger& logger = host_->logger();
  if (logger.is_enabled_for(LogLevel::debug)) {
    logger.debug("HTTP IPC: \"%s %s\" %s", state_->request.method, normalize_request_path(state_->request.target),
                 response.status);
  }
  if (response.deferred) return _await(std::move(response.deferred));
  // Moved out first, because the response itself is given away in the next statement.
  auto after_response = std::move(response.after_response);
  _write(std::move(response), [self = shared_from_this(), after_response = std::move(after_response)] {
    self->_close();
    if (!after_response) return;
    // "/stop" shuts the server down in it, which must not run on an I/O thread.
    if (!self->host_->run_on_worker(after_response)) after_response();
  });
}

void HttpConnection::_await(std::function<void(IpcResponseSink)> deferred) {
  _set_phase(Phase::awaiting);
  // Shared by the timer, the sink and the state, so it stays valid for a sink that outlives the
  // connection.
  auto answer = std::make_shared<DeferredAnswer>();
  answer->connection = weak_from_this();
  state_->deferred = answer;
  state_->timer.expires_after(host_->limits().deferred_timeout);
  state_->timer.async_wait([self = shared_from_this(), answer](error_code error) {
    // An error means the timer was cancelled, by an answer or by closing.
    if (error || !answer->take()) return;
    self->host_->logger().warning("HTTP IPC: a deferred answer did not come within %s ms",
                                  self->host_->limits().deferred_timeout.count());
    self->_take_deferred(error_response(503, "The service did not answer in time"));
  });
  // Timer and watch are set up before the route is called, since it may answer or throw straight
  // away.
  _watch_client_while_awaiting();
  IpcResponseSink sink = [answer](IpcResponse response) {
    if (!answer->take()) return;
    auto connection = answer->connection.lock();
    if (!connection) return;
    auto executor = connection->executor_;
    // Posted even if the route calls the sink at once, so _take_deferred never runs inside the
    // call to the route.
    connection->host_->run_on_strand(executor, [connection, response = std::move(response)]() mutable {
      connection->_take_deferred(std::move(response));
    });
  };
  try {
    deferred(std::move(sink));
  } catch (const std::exception& error) {
    host_->logger().exception("HTTP IPC: a deferred route failed: %s", error.what());
    // If the sink was used before the exception, that answer stands and the error is only logged.
    if (answer->take()) _take_deferred(error_response(500, error.what()));
  }
}

// A client that goes away while its answer is awaited frees the connection
// at once instead of at the time-out.
void HttpConnection::_watch_client_while_awaiting() {
  state_->stream.async_read_some(asio::buffer(state_->dropped),
                                 [self = shared_from_this()](error_code error, std::size_t) {
                                   // A read cancelled by _take_deferred ends here too; without
                                   // this test it would close the connection under the answer
                                   // being written.
                                   if (self->phase_.load() != Phase::awaiting) return;
                                   if (!error)
                                     return self->_watch_client_while_awaiting();  // bytes past the request are ignored
                                   self->state_->deferred->take();
                                   self->state_->timer.cancel();
                                   self->_close();
                                 });
}

void HttpConnection::_take_deferred(IpcResponse response) {
  // The connection may have closed between the sink taking the answer and this task running.
  if (phase_.load() != Phase::awaiting) return;
  state_->timer.cancel();
  // A deferred answer cannot defer again; _respond would otherwise go back to _await.
  response.deferred = nullptr;
  _set_phase(Phase::handling);
  error_code ignored;
  state_->stream.socket().cancel(ignored);  // the watching read
  _respond(std::move(response));
}

// Answers a request that is not read to its end, then drains what the client
// still sends for a short while: closing with unread input would reset the
// connection and could destroy the answer before it is read.
void HttpConnection::_refuse(IpcResponse response) {
  host_->logger().debug("HTTP IPC: request refused with %s", response.status);
  _write(std::move(response), [self = shared_from_this()] {
    error_code ignored;
    // Ends only the sending side: the client sees that the answer is complete, while its remaining
    // input can still be read.
    self->state_->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    self->_set_phase(Phase::lingering);
    // Set once and not renewed by _drain, so a client that keeps sending is still cut off when the
    // time is up.
    self->state_->stream.expires_after(self->host_->limits().linger_timeout);
    self->_drain();
  });
}

void HttpConnection::_drain() {
  state_->stream.async_read_some(asio::buffer(state_->dropped),
                                 [self = shared_from_this()](error_code error, std::size_t) {
                                   if (error || self->phase_.load() != Phase::lingering) return self->_close();
                                   self->_drain();
                                 });
}

void HttpConnection::_write(IpcResponse response, std::function<void()> then) {
  // The continuation runs even without a write, so a route's after_response is not lost when the
  // client is gone.
  if (phase_.load() == Phase::closed) return then();
  // A refusal comes from the header or body phase and is marked lingering already while it is
  // written, so it stays evictable; a route's answer is not.
  _set_phase(phase_.load() == Phase::header || phase_.load() == Phase::body ? Phase::lingering : Phase::writing);
  state_->body = json_text(response.body);
  state_->head = response_head(response.status, state_->body.size());
  // These buffers only point at the strings in the state, which must stay unchanged until the
  // write completes.
  std::array<asio::const_buffer, 2> message{asio::buffer(state_->head), asio::buffer(state_->body)};
  state_->stream.expires_after(host_->limits().write_timeout);
  asio::async_write(state_->stream, message,
                    [self = shared_from_this(), then = std::move(then)](error_code error, std::size_t) {
                      const auto& logger = self->host_->logger();
                      if (error == asio::error::broken_pipe || error == asio::error::connection_reset) {
                        logger.info("HTTP IPC client disconnected before response was delivered");
                      } else if (error) {
                        logger.debug("HTTP IPC: response not delivered: %s", error.message());
                      }
                      then();
                    });
}

// May run more than once: closing the socket aborts a pending read, whose handler can call this
// again.
void HttpConnection::_close() {
  _set_phase(Phase::closed);
  // Cancelling also releases the reference to the connection that the timer's handler holds.
  state_->timer.cancel();
  // Closing sends the end of the stream by itself; a shutdown first would
  // cost one more system call per request.
  error_code ignored;
  state_->stream.socket().close(ignored);
}

}  // namespace vyn_sync
