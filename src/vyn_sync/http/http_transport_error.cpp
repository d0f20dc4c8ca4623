/*
 * Turns a libcurl result code into an HttpTransportError, sorting the code into a kind and
 * composing the message.
 */
#include "vyn_sync/http/http_transport_error.hpp"

#include <curl/curl.h>

namespace vyn_sync {

namespace {
// Codes not listed become other, and stopped is never produced here. An answer that breaks off
// early (CURLE_PARTIAL_FILE) counts as a connection failure, like a refused connection.
HttpTransportError::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return HttpTransportError::Kind::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return HttpTransportError::Kind::connection;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return HttpTransportError::Kind::tls;
    default: return HttpTransportError::Kind::other;
  }
}
}  // namespace

HttpTransportError http_transport_error(int curl_code, const std::string& error_buffer) {
  auto code = static_cast<CURLcode>(curl_code);
  std::string message = curl_easy_strerror(code);
  // The handle's detail follows the generic text: "A" with a buffer of "B" gives "A: B".
  if (!error_buffer.empty()) message += ": " + error_buffer;
  return HttpTransportError(kind_of(code), curl_code, message);
}

}  // namespace vyn_sync
