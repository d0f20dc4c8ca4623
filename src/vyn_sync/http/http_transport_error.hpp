// The error every libcurl-based request of this client raises when the
// request itself failed on this side (no connection, name not resolved,
// TLS handshake or certificate refused, time-out, malformed URL) as opposed
// to a server that answered, even with an error status. Callers catch it to
// tell "the network failed" from "the server said no".
// Thread-safe: an immutable value.
#pragma once

#include <stdexcept>
#include <string>

namespace vyn_sync {

class HttpTransportError : public std::runtime_error {
 public:
  enum class Kind {
    connection,  // name resolution, refused or dropped connection, proxy
    timeout,     // connect time-out or a read that stalled too long
    tls,         // handshake failure or certificate not trusted
    other,       // anything else libcurl reports (bad URL, out of memory...)
    stopped,     // this side called the request off
  };

  HttpTransportError(Kind kind, int curl_code, const std::string& message)
      : std::runtime_error(message), kind_(kind), curl_code_(curl_code) {}

  Kind kind() const { return kind_; }
  // The CURLcode, for diagnostics.
  int curl_code() const { return curl_code_; }

 private:
  Kind kind_;
  int curl_code_;
};

// Builds the error from a failed libcurl call: its code and the handle's
// error buffer (may be empty; libcurl's generic text is used then).
HttpTransportError http_transport_error(int curl_code, const std::string& error_buffer);

}  // namespace vyn_sync
