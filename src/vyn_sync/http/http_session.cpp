/*
 * Runs requests on transfers taken from the session's pool. A POST is driven to its end here,
 * while a GET passes its transfer on to the HttpBodyStream the caller receives.
 */
#include "vyn_sync/http/http_session.hpp"

#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

HttpResponse HttpSession::post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                               const HttpTimeouts& timeouts, std::size_t max_body_bytes) {
  auto transfer = pool_.acquire();
  HttpResponse response;
  response.max_body_bytes = max_body_bytes;
  set_post_request(transfer->easy(), url, headers, body, timeouts);
  collect_response(transfer->easy(), response);
  transfer->start();
  try {
    transfer->run_to_end();
  } catch (const HttpTransportError&) {
    // Past the limit collect_body refuses the piece, which makes libcurl fail the transfer. That
    // failure is expected and the cut answer is returned; any other goes on to the caller.
    if (!response.body_over_limit) throw;
  }
  curl_easy_getinfo(transfer->easy().get(), CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::unique_ptr<HttpBodyStream> HttpSession::get_stream(const std::string& url, const HttpHeaders& headers,
                                                        const BodyStreamOptions& options) {
  return std::make_unique<HttpBodyStream>(pool_.acquire(), url, headers, options);
}

SessionVerify HttpSession::verify_setting() {
  auto extra_bundle = trim(extra_ca_bundle_path());
  if (extra_bundle.empty()) return true;
  return extra_bundle;
}

}  // namespace vyn_sync
