// http/: HTTP and TLS — libcurl handles and pools, sessions and streams, uploads, connect-to, the trust store, TLS
// diagnostics, the WebSocket transport.
//
// One-shot HTTP(S) POST requests over libcurl with the client's TLS and
// routing policy (see curl_easy.hpp): for sign-in and token calls that need
// no session. A failure on this side raises HttpTransportError; any answer of
// the server, error statuses included, is returned.
// Thread-safe: every call uses its own handle.
#pragma once

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "vyn_sync/http/curl_easy.hpp"

namespace vyn_sync {

struct HttpResponse {
  long status = 0;
  std::string reason;  // the status line's reason phrase; empty when the protocol has none
  HttpHeaders headers;
  std::string body;
  // A bound on `body` (collect_response); past it the transfer is called
  // off, `body` keeps what came before and `body_over_limit` is set.
  std::size_t max_body_bytes = std::numeric_limits<std::size_t>::max();
  bool body_over_limit = false;

  // The last value of a header, matched without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  // "400 Bad Request": the status with its reason (or the standard phrase of
  // common statuses when the answer had none, as HTTP/2 answers do).
  std::string status_text() const;
};

// Routes the handle's body and header lines into `response`; every status
// line starts the headers afresh, so after a 100 Continue or a redirect the
// final answer's headers remain. The response must outlive the transfer.
void collect_response(CurlEasy& curl, HttpResponse& response);
// The header-line rule of `collect_response`, for callers with their own callback.
void add_response_header_line(HttpResponse& response, std::string_view line);
// Sets the handle up to POST `body` (kept by reference: it must outlive the
// transfer) with the headers, without the 100-continue round trip.
void set_post_request(CurlEasy& curl, const std::string& url, const HttpHeaders& headers, const std::string& body,
                      const HttpTimeouts& timeouts);

using FormFields = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=x%2By": fields percent-encoded in the given order.
std::string form_urlencode(const FormFields& fields);

HttpResponse http_post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                       const HttpTimeouts& timeouts = {});

// POSTs the fields as application/x-www-form-urlencoded.
HttpResponse http_post_form(const std::string& url, const FormFields& fields, const HttpTimeouts& timeouts = {});

// POSTs compact JSON with the given content type (AWS protocols use their own).
HttpResponse http_post_json(const std::string& url, const nlohmann::json& body, const HttpHeaders& extra_headers = {},
                            const std::string& content_type = "application/json", const HttpTimeouts& timeouts = {});

}  // namespace vyn_sync
