#include "vyn_sync/service/control/http_request_reading.hpp"

#include <cstdint>

namespace vyn_sync {

namespace http = boost::beast::http;

void apply_request_limits(IpcRequestParser& parser, const HttpServerLimits& limits) {
  parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
  parser.body_limit(limits.body_limit);
}

bool is_served_method(http::verb method) {
  return method == http::verb::get || method == http::verb::post || method == http::verb::put;
}

IpcRequest to_ipc_request(http::request<http::string_body>& message) {
  IpcRequest request{.method = std::string(message.method_string()),
                     .target = std::string(message.target()),
                     .headers = {},
                     .body = std::move(message.body())};
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return request;
}

}  // namespace vyn_sync
