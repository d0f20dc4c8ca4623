// A GET whose body the caller pulls chunk by chunk: the transfer runs only
// while the caller waits in `next_chunk`, and libcurl is paused in between,
// so at most one chunk of the body is ever held in memory whatever its size.
//
// Time-outs: `connect` bounds reaching the server (name, TCP, TLS); after
// that, `idle` bounds every wait for further bytes (of the headers or the
// body), counted only while the caller is waiting, not while it is busy with
// the previous chunk. There is no limit on the whole transfer.
//
// Stopping: once the `stop` token is triggered, the wait in progress ends
// within half a second with an HttpTransportError of kind `stopped`, and the
// connection is closed.
//
// Thread-safety: one stream belongs to one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyn_sync/http/curl_easy.hpp"
#include "vyn_sync/http/curl_transfer_pool.hpp"
#include "vyn_sync/http/http_transport_error.hpp"

namespace vyn_sync {

struct BodyStreamOptions {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(20)};
  std::size_t chunk_limit = 1048576;  // largest chunk handed out
  std::stop_token stop{};             // ends the transfer when triggered
};

class HttpBodyStream {
 public:
  // Sends the GET on the leased slot, following redirects, and returns once
  // the final answer's status and headers arrived. Throws HttpTransportError
  // when that fails on this side or takes longer than the time-outs allow; a
  // failure after the headers is thrown by `next_chunk`.
  HttpBodyStream(CurlTransferLease transfer, const std::string& url, const HttpHeaders& headers,
                 const BodyStreamOptions& options);
  // An unfinished transfer loses its connection; the slot goes back to the pool.
  ~HttpBodyStream() = default;
  HttpBodyStream(const HttpBodyStream&) = delete;
  HttpBodyStream& operator=(const HttpBodyStream&) = delete;

  // The final answer's status code.
  long status() const { return status_; }
  // The value of the final answer's header of that name (any letter case),
  // trimmed; "" when it sent none.
  std::string header(std::string_view name) const;
  // The next 1 to `chunk_limit` bytes of the body; std::nullopt after the
  // last byte and on every later call. Throws HttpTransportError (kind
  // timeout after `idle_timeout` without a byte) when the transfer fails,
  // once the bytes that arrived before the failure have been handed out;
  // the connection is closed then and every later call throws the same.
  std::optional<std::string> next_chunk();

 private:
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static int on_connected(void* self, char*, char*, int, int);

  void set_up(const std::string& url, const HttpHeaders& headers);
  size_t take_body(const char* data, size_t length);
  void take_header_line(std::string_view line);
  // Runs the transfer until `ready()` holds or it ends (a failed end is kept
  // in `failure_`); false when it ended.
  template <class Ready>
  bool run_until(Ready ready);
  void wait_for_data();
  void fail_if_stopped();
  void end_transfer();
  [[noreturn]] void fail(HttpTransportError error);

  CurlTransferLease transfer_;
  BodyStreamOptions options_;
  std::string chunk_;
  bool chunk_full_ = false;  // libcurl holds back bytes that did not fit
  bool final_headers_ = false;
  bool redirect_location_ = false;
  bool connected_ = false;
  bool ended_ = false;
  long status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;  // of the answer being read
  std::chrono::steady_clock::time_point last_data_;
  std::optional<HttpTransportError> failure_;
};

}  // namespace vyn_sync
