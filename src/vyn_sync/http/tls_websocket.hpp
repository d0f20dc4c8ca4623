// A client WebSocket connection over TLS with bounded waits: the connection
// and every send are limited by one operation timeout, each receive by the
// caller's wait, and the connection can be closed from another thread so
// that a pending receive ends at once. TLS trusts the operating system's store
// plus the extra CA bundle named by SSL_CERT_FILE, checks the server's name,
// and the TCP destination follows SYNC_CLIENT_CONNECT_TO (see connect_to.hpp).
//
// Thread-safety: one owner thread calls `connect`, `send_text`, `receive` and
// `close`; `close_from_any_thread` and `close_requested` may be called from any
// thread at any time, also while the owner waits. Keep the object in a
// std::shared_ptr when other threads may close it, so it outlives their call.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vyn_sync {

struct WebSocketTarget {
  std::string host;  // DNS name used for TLS and the Host header
  std::string port;  // "443" unless the URL names another
  std::string path;
  std::vector<std::string> subprotocols;  // offered in this order
};

struct WebSocketHandshake {
  int status = 0;        // HTTP status of the upgrade response
  std::string protocol;  // the subprotocol the server chose, "" for none
};

struct WebSocketMessage {
  bool text = true;  // false for a binary message
  std::string payload;
};

// The peer closed the connection with a close frame. `code` is empty when the
// frame carried no status code (an empty or one-byte payload).
class WebSocketClosedByPeer : public std::runtime_error {
 public:
  WebSocketClosedByPeer(std::optional<std::uint16_t> code, std::string reason);
  std::optional<std::uint16_t> code;
  std::string reason;
};

class TlsWebSocket {
 public:
  explicit TlsWebSocket(std::chrono::milliseconds operation_timeout);
  ~TlsWebSocket();
  TlsWebSocket(const TlsWebSocket&) = delete;
  TlsWebSocket& operator=(const TlsWebSocket&) = delete;

  // Opens TCP, TLS and the WebSocket handshake within the operation timeout.
  // Throws on failure, on timeout, and when the connection was closed before
  // or during the attempt.
  WebSocketHandshake connect(const WebSocketTarget& target);

  // Sends one text message; throws on failure or timeout.
  void send_text(const std::string& text);

  // Waits at most `wait` for the next message: nullopt when the wait passed
  // without one (the read stays pending for the next call). Throws
  // WebSocketClosedByPeer for a close frame and std::runtime_error when the
  // connection failed or was closed on this side.
  std::optional<WebSocketMessage> receive(std::chrono::milliseconds wait);

  // Owner thread: sends a close frame, waits briefly for the peer and shuts the
  // connection down. Never throws.
  void close() noexcept;

  // Any thread: starts closing; the owner's current or next operation fails.
  void close_from_any_thread();

  bool close_requested() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vyn_sync
