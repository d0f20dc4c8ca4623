// A libcurl easy handle set up the way every HTTP(S) request of this client
// is, so the one-shot helpers (http_client.hpp) and the long-lived API
// sessions share one TLS and routing policy:
//  - certificates are verified against the operating system's trust store;
//    a PEM bundle named by SSL_CERT_FILE is trusted in addition (test CAs),
//    never instead; a missing or unreadable file adds nothing;
//  - SYNC_CLIENT_CONNECT_TO overrides where a host:port connects, in curl's
//    --connect-to form "HOST:PORT:CONNECT_HOST:CONNECT_PORT", several
//    separated by ","; the request keeps its host name for TLS (SNI and
//    certificate check) and the Host header;
//  - proxies from the usual environment variables; no signals (threads);
//  - every transfer ends soon after the process's stop (transfer_stop.hpp).
// Both variables are read when a handle is made and again by `reset`.
//
// Thread-safety: a handle belongs to one thread at a time (libcurl's rule);
// distinct handles may be used concurrently.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "vyn_sync/http/http_transport_error.hpp"
#include "vyn_sync/http/shared_trust_store.hpp"

namespace vyn_sync {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // The longest a transfer may go without receiving a byte.
  std::chrono::milliseconds read{std::chrono::seconds(30)};
};

// libcurl's process-wide set-up, done once whichever thread comes first.
void ensure_curl_initialised();

class CurlEasy {
 public:
  // Throws HttpTransportError (kind other) when libcurl cannot make a handle.
  CurlEasy();
  ~CurlEasy();
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;

  CURL* get() const { return handle_; }

  // Makes the handle share DNS and TLS-session caches through `share` (see
  // curl_share.hpp); the share must outlive the handle.
  void set_share(CURLSH* share);
  // Back to the policy above with no request options, for the next request
  // on a reused handle; open connections and the share are kept.
  void reset();

  // Replaces the request headers (name, value); an empty value removes a
  // header libcurl would add by itself.
  void set_headers(const HttpHeaders& headers);
  // Bounds connecting, and each wait for data once connected (the handle's
  // progress callback watches for it and for the process's stop, so callers
  // must not replace CURLOPT_XFERINFOFUNCTION). A stalled transfer raises
  // HttpTransportError of kind timeout.
  void set_timeouts(const HttpTimeouts& timeouts);

  // Runs the transfer set up on the handle; throws HttpTransportError when it
  // fails on this side. An HTTP error status is not a failure here.
  void perform();
  // Throws HttpTransportError of kind stopped once transfers are stopped, so
  // no new transfer begins during a stop.
  void throw_if_stopped() const;
  static HttpTransportError stopped_error();
  // Resets the error buffer and the read watchdog; `perform` does it, and
  // whoever drives the handle otherwise (a multi handle) calls it before each
  // transfer.
  void begin_transfer();
  // The error of a transfer that ended with `curl_code`: the read watchdog's
  // time-out, or libcurl's code with the handle's error buffer.
  HttpTransportError transport_error(int curl_code) const;

 private:
  void apply_policy();
  void apply_trust_settings();
  void apply_connect_to();
  static int watch_progress(void* self, curl_off_t download_total, curl_off_t downloaded, curl_off_t upload_total,
                            curl_off_t uploaded);

  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_slist* connect_to_ = nullptr;
  TrustSources trust_sources_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  // Read watchdog: bytes moved so far and when they last changed.
  std::chrono::milliseconds read_timeout_{0};
  curl_off_t bytes_moved_ = 0;
  std::chrono::steady_clock::time_point last_activity_;
  bool read_timed_out_ = false;
  bool stopped_ = false;  // the process's stop ended the transfer
};

}  // namespace vyn_sync
