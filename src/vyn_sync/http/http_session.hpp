// One HTTP(S) session for a long-lived client object: requests from any
// thread reuse open connections, DNS answers and TLS sessions (see
// curl_transfer_pool.hpp), with the client's TLS and routing policy of
// curl_easy.hpp.
//
// Thread-safety: every operation may be called from any thread at once. A
// body stream belongs to one thread and may outlive the session.
#pragma once

#include <limits>
#include <memory>
#include <string>

#include "vyn_sync/http/curl_transfer_pool.hpp"
#include "vyn_sync/http/http_body_stream.hpp"
#include "vyn_sync/http/http_client.hpp"
#include "vyn_sync/http/tls_diagnostics.hpp"

namespace vyn_sync {

class HttpSession {
 public:
  HttpSession() = default;
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Any answer of the server, error statuses included; HttpTransportError
  // when the request failed on this side. An answer whose body passes
  // `max_body_bytes` is returned with `body_over_limit` set, its body cut
  // there and the rest never read.
  HttpResponse post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                    const HttpTimeouts& timeouts, std::size_t max_body_bytes = std::numeric_limits<std::size_t>::max());

  // Starts a GET and returns once the final answer's headers arrived (see
  // HttpBodyStream); HttpTransportError when that fails on this side.
  std::unique_ptr<HttpBodyStream> get_stream(const std::string& url, const HttpHeaders& headers,
                                             const BodyStreamOptions& options);

  // How the session verifies certificates, for the TLS diagnostics: true
  // (the system store), or the extra CA bundle trusted beside it.
  static SessionVerify verify_setting();

 private:
  CurlTransferPool pool_;
};

}  // namespace vyn_sync
