#include "vyn_sync/service/control/http_connection.hpp"

#include <array>
#include <atomic>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <future>
#include <memory>

#include "vyn_sync/service/contract/ipc_constants.hpp"
#include "vyn_sync/service/control/http_request_reading.hpp"
#include "vyn_sync/util/json_text.hpp"

namespace vyn_sync {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;

bool is_disconnect(const error_code& error) {
  return error == http::error::end_of_stream || error == asio::error::eof || error == asio::error::connection_reset ||
         error == asio::error::broken_pipe || error == asio::error::operation_aborted;
}

class HttpConnection {
 public:
  HttpConnection(asio::io_context& io, tcp::socket socket, const IpcRequestHandler& handler,
                 const HttpServerLimits& limits, const Logger& logger)
      : io_(io), stream_(std::move(socket)), handler_(handler), limits_(limits), logger_(logger) {
    apply_request_limits(parser_, limits);
  }

  void serve() {
    stream_.expires_after(limits_.read_timeout);
    error_code error = run([this](auto done) { http::async_read_header(stream_, buffer_, parser_, done); });
    if (!error && !is_served_method(parser_.get().method())) return refuse(error_response(501, "Unsupported method"));
    if (!error) error = run([this](auto done) { http::async_read(stream_, buffer_, parser_, done); });
    if (error) return on_read_error(error);
    IpcRequest request = to_ipc_request(parser_.get());
    stream_.expires_never();
    IpcResponse response = handler_.handle(request);
    if (response.deferred) response = await_deferred(std::move(response.deferred));
    logger_.debug("HTTP IPC: \"%s %s\" %s", request.method, normalize_request_path(request.target), response.status);
    write(response);
    close();
    if (response.after_response) response.after_response();
  }

 private:
  // Runs one asynchronous operation of this connection to its end on the
  // calling thread. An io_context stopped from another thread (the server
  // going away) abandons the connection: nothing runs on it again.
  template <class Start>
  error_code run(Start start) {
    if (abandoned_) return asio::error::operation_aborted;
    std::optional<error_code> result;
    start([&result](error_code error, std::size_t) { result = error; });
    io_.restart();
    io_.run();
    if (!result) abandoned_ = true;
    return result.value_or(asio::error::operation_aborted);
  }

  // Hands the route a sink and waits, bounded, for what it is given.
  IpcResponse await_deferred(std::function<void(IpcResponseSink)> deferred) {
    auto answer = std::make_shared<std::promise<IpcResponse>>();
    auto given = std::make_shared<std::atomic_flag>();
    std::future<IpcResponse> future = answer->get_future();
    deferred([answer, given](IpcResponse response) {
      if (!given->test_and_set()) answer->set_value(std::move(response));
    });
    if (future.wait_for(limits_.deferred_timeout) == std::future_status::ready) return future.get();
    logger_.warning("HTTP IPC: a deferred answer did not come within %s ms", limits_.deferred_timeout.count());
    return error_response(503, "The service did not answer in time");
  }

  void on_read_error(const error_code& error) {
    if (error == http::error::header_limit) return refuse(error_response(431, "Request header is too large"));
    if (error == http::error::body_limit) return refuse(error_response(413, "Request body is too large"));
    if (error == beast::error::timeout) {
      logger_.debug("HTTP IPC: request not received within %s ms; connection closed", limits_.read_timeout.count());
    } else if (!is_disconnect(error)) {
      logger_.debug("HTTP IPC: malformed request: %s", error.message());
      return refuse(error_response(400, "Malformed HTTP request"));
    }
    close();
  }

  // Answers a request that is not read to its end, then drains what the
  // client still sends for a short while: closing with unread input would
  // reset the connection and could destroy the answer before it is read.
  void refuse(const IpcResponse& response) {
    logger_.debug("HTTP IPC: request refused with %s", response.status);
    write(response);
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(limits_.linger_timeout);
    std::array<char, 16 * 1024> sink;
    while (!run([&](auto done) { stream_.async_read_some(asio::buffer(sink), done); })) {
    }
    close();
  }

  void write(const IpcResponse& response) {
    http::response<http::string_body> message{static_cast<http::status>(response.status), 10};
    message.set(http::field::server, IPC_SERVER_HEADER);
    message.set(http::field::content_type, JSON_CONTENT_TYPE);
    message.body() = json_text(response.body);
    message.prepare_payload();
    stream_.expires_after(limits_.write_timeout);
    error_code error = run([&](auto done) { http::async_write(stream_, message, done); });
    if (error == asio::error::broken_pipe || error == asio::error::connection_reset) {
      logger_.info("HTTP IPC client disconnected before response was delivered");
    } else if (error) {
      logger_.debug("HTTP IPC: response not delivered: %s", error.message());
    }
  }

  void close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  asio::io_context& io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  IpcRequestParser parser_;
  const IpcRequestHandler& handler_;
  const HttpServerLimits& limits_;
  const Logger& logger_;
  bool abandoned_ = false;
};

}  // namespace

void serve_http_connection(asio::io_context& io, tcp::socket socket, const IpcRequestHandler& handler,
                           const HttpServerLimits& limits, const Logger& logger) {
  HttpConnection(io, std::move(socket), handler, limits, logger).serve();
}

}  // namespace vyn_sync
