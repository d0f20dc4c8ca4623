#include "vyn_sync/http/http_session.hpp"

#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

HttpResponse HttpSession::post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                               const HttpTimeouts& timeouts) {
  auto transfer = pool_.acquire();
  HttpResponse response;
  set_post_request(transfer->easy(), url, headers, body, timeouts);
  collect_response(transfer->easy(), response);
  transfer->start();
  transfer->run_to_end();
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
