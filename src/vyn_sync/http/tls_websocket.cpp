#include "vyn_sync/http/tls_websocket.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <filesystem>

#include "vyn_sync/http/connect_to.hpp"
#include "vyn_sync/http/tls_diagnostics.hpp"

namespace vyn_sync {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace ssl = net::ssl;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// How long a close waits for the peer's answer before the TCP connection is
// simply dropped; short, so that stopping the service stays prompt.
constexpr auto CLOSE_GRACE = std::chrono::milliseconds(1000);

// One asynchronous operation's outcome, shared with its handler so a handler
// that runs late never touches a finished caller's stack.
struct Completion {
  bool done = false;
  beast::error_code error;
  tcp::resolver::results_type endpoints;
};

std::runtime_error closed_on_this_side() { return std::runtime_error("WebSocket connection closed"); }

std::string join(const std::vector<std::string>& items, const std::string& separator) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

// The system trust store, plus the extra bundle of SSL_CERT_FILE. OpenSSL
// lets that variable replace the system bundle file in its defaults, so the
// system file is loaded explicitly as well.
ssl::context make_tls_context() {
  ssl::context tls(ssl::context::tls_client);
  tls.set_verify_mode(ssl::verify_peer);
  tls.set_default_verify_paths();
  const auto extra_bundle = extra_ca_bundle_path();
  if (!extra_bundle.empty()) {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(X509_get_default_cert_file(), ignored)) {
      tls.load_verify_file(X509_get_default_cert_file());
    }
    tls.load_verify_file(extra_bundle);
  }
  return tls;
}

// The TLS layer under the WebSocket. After a close frame its teardown says
// close_notify and drops the connection, but a peer that answers untidily
// (more data after its close frame) does not replace the reason the
// connection closed.
class TlsStream : public ssl::stream<tcp::socket> {
 public:
  using ssl::stream<tcp::socket>::stream;
};

// Found by argument-dependent lookup from the WebSocket's closing code.
template <class Handler>
void async_teardown(beast::role_type, TlsStream& stream, Handler&& handler) {
  stream.async_shutdown([&stream, handler = std::forward<Handler>(handler)](beast::error_code) mutable {
    beast::error_code ignored;
    stream.lowest_layer().close(ignored);
    handler(beast::error_code{});
  });
}

}  // namespace

WebSocketClosedByPeer::WebSocketClosedByPeer(std::optional<std::uint16_t> close_code, std::string close_reason)
    : std::runtime_error("WebSocket closed by peer: code=" +
                         (close_code ? std::to_string(*close_code) : std::string("none")) + " reason=" + close_reason),
      code(close_code),
      reason(std::move(close_reason)) {}

struct TlsWebSocket::Impl {
  explicit Impl(std::chrono::milliseconds timeout) : operation_timeout(timeout), tls(make_tls_context()) {}

  // Runs handlers on this (the owner's) thread until `done` or the deadline.
  bool run_until(const bool& done, Clock::time_point deadline) {
    while (!done) {
      if (io.stopped()) io.restart();
      if (io.run_one_until(deadline) == 0 && Clock::now() >= deadline) return done;
    }
    return true;
  }

  // Starts one operation through `start(handler)` and waits for it within the
  // operation timeout; a timed-out operation is aborted by dropping the
  // transport. Returns the completion for operations that yield a result.
  template <class Start>
  std::shared_ptr<Completion> await(const std::string& what, Start start) {
    auto completion = std::make_shared<Completion>();
    start(completion);
    if (!run_until(completion->done, Clock::now() + operation_timeout)) {
      shutdown_transport();
      run_until(completion->done, Clock::now() + CLOSE_GRACE);
      throw std::runtime_error(what + " timed out");
    }
    if (close_requested) throw closed_on_this_side();
    if (completion->error) throw beast::system_error(completion->error, what);
    return completion;
  }

  static auto finish(std::shared_ptr<Completion> completion) {
    return [completion](beast::error_code error, auto&&...) {
      completion->error = error;
      completion->done = true;
    };
  }

  tcp::resolver::results_type resolve(const HostPort& destination) {
    auto resolved = await("resolve " + destination.host, [&](auto completion) {
      resolver.async_resolve(destination.host, destination.port,
                             [completion](beast::error_code error, tcp::resolver::results_type results) {
                               completion->endpoints = std::move(results);
                               completion->error = error;
                               completion->done = true;
                             });
    });
    return resolved->endpoints;
  }

  void open_tls(const WebSocketTarget& target) {
    const auto endpoints = resolve(connect_destination({target.host, target.port}));
    await("connect",
          [&](auto completion) { net::async_connect(beast::get_lowest_layer(ws), endpoints, finish(completion)); });
    SSL* session = ws.next_layer().native_handle();
    if (SSL_set_tlsext_host_name(session, target.host.c_str()) != 1 ||
        SSL_set1_host(session, target.host.c_str()) != 1) {
      throw std::runtime_error("TLS set-up failed for " + target.host);
    }
    await("TLS handshake",
          [&](auto completion) { ws.next_layer().async_handshake(ssl::stream_base::client, finish(completion)); });
  }

  WebSocketHandshake upgrade(const WebSocketTarget& target) {
    ws.set_option(websocket::stream_base::decorator(
        [protocols = join(target.subprotocols, ", ")](websocket::request_type& request) {
          if (!protocols.empty()) request.set(beast::http::field::sec_websocket_protocol, protocols);
        }));
    const auto host_header = target.port == "443" ? target.host : target.host + ":" + target.port;
    // A fresh response says 200; 0 marks "no status line received", so a
    // server that hangs up without answering is not reported as a 200.
    handshake_response.result(0u);
    try {
      await("WebSocket handshake", [&](auto completion) {
        ws.async_handshake(handshake_response, host_header, target.path, finish(completion));
      });
    } catch (const beast::system_error& error) {
      if (handshake_response.result_int() == 0) throw;
      throw std::runtime_error(std::string(error.what()) + " (HTTP status " +
                               std::to_string(handshake_response.result_int()) + ")");
    }
    ws.text(true);
    return {static_cast<int>(handshake_response.result_int()),
            std::string(handshake_response[beast::http::field::sec_websocket_protocol])};
  }

  std::optional<WebSocketMessage> receive(std::chrono::milliseconds wait) {
    if (close_requested) throw closed_on_this_side();
    if (!pending_read) {
      pending_read = std::make_shared<Completion>();
      ws.async_read(read_buffer, finish(pending_read));
    }
    if (!run_until(pending_read->done, Clock::now() + wait)) {
      if (close_requested) throw closed_on_this_side();
      return std::nullopt;
    }
    const auto error = std::exchange(pending_read, nullptr)->error;
    if (close_requested) throw closed_on_this_side();
    if (error == websocket::error::closed) throw_closed_by_peer();
    if (error == websocket::error::bad_close_size) throw WebSocketClosedByPeer(std::nullopt, "");
    if (error) throw beast::system_error(error, "WebSocket receive");
    WebSocketMessage message{ws.got_text(), beast::buffers_to_string(read_buffer.data())};
    read_buffer.consume(read_buffer.size());
    return message;
  }

  [[noreturn]] void throw_closed_by_peer() {
    const auto& reason = ws.reason();
    std::optional<std::uint16_t> code;
    if (reason.code != websocket::close_code::none) code = static_cast<std::uint16_t>(reason.code);
    throw WebSocketClosedByPeer(code, std::string(reason.reason.data(), reason.reason.size()));
  }

  // Runs on the owner's thread (posted there by other threads).
  void begin_close() {
    if (closing) return;
    closing = true;
    resolver.cancel();
    if (!ws.is_open()) {
      shutdown_transport();
      return;
    }
    ws.async_close(websocket::close_code::normal, [this](beast::error_code) { shutdown_transport(); });
    close_timer.expires_after(CLOSE_GRACE);
    close_timer.async_wait([this](beast::error_code error) {
      if (!error) shutdown_transport();
    });
  }

  void shutdown_transport() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
    close_timer.cancel();
    transport_closed = true;
  }

  void close() {
    close_requested = true;
    begin_close();
    run_until(transport_closed, Clock::now() + CLOSE_GRACE + std::chrono::milliseconds(100));
    shutdown_transport();
  }

  const std::chrono::milliseconds operation_timeout;
  // The I/O objects below are destroyed before the context that serves them.
  net::io_context io;
  ssl::context tls;
  tcp::resolver resolver{io};
  websocket::stream<TlsStream> ws{io, tls};
  net::steady_timer close_timer{io};
  websocket::response_type handshake_response;
  beast::flat_buffer read_buffer;
  std::string outgoing;
  std::shared_ptr<Completion> pending_read;
  bool closing = false;
  bool transport_closed = false;
  std::atomic<bool> close_requested{false};
};

TlsWebSocket::TlsWebSocket(std::chrono::milliseconds operation_timeout)
    : impl_(std::make_unique<Impl>(operation_timeout)) {}

TlsWebSocket::~TlsWebSocket() = default;

WebSocketHandshake TlsWebSocket::connect(const WebSocketTarget& target) {
  if (impl_->close_requested) throw closed_on_this_side();
  impl_->open_tls(target);
  return impl_->upgrade(target);
}

void TlsWebSocket::send_text(const std::string& text) {
  if (impl_->close_requested) throw closed_on_this_side();
  impl_->outgoing = text;
  impl_->await("WebSocket send", [this](auto completion) {
    impl_->ws.async_write(net::buffer(impl_->outgoing), Impl::finish(completion));
  });
}

std::optional<WebSocketMessage> TlsWebSocket::receive(std::chrono::milliseconds wait) { return impl_->receive(wait); }

void TlsWebSocket::close() noexcept {
  try {
    impl_->close();
  } catch (...) {
    // Closing is best effort; the transport is gone either way.
  }
}

void TlsWebSocket::close_from_any_thread() {
  impl_->close_requested = true;
  net::post(impl_->io, [impl = impl_.get()] { impl->begin_close(); });
}

bool TlsWebSocket::close_requested() const { return impl_->close_requested; }

}  // namespace vyn_sync
