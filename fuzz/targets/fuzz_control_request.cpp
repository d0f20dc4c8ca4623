// A control request's bytes, read as the control server reads them (HTTP
// parser with the server's limits and length rewrite, method check, token check, routing), with
// routes that convert the body the way the real routes do: settings input,
// texts, integers and truth values. Nothing may crash, and every answer must
// be a status the server documents.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vyn_sync/service/contract/request_values.hpp"
#include "vyn_sync/service/contract/settings_payload.hpp"
#include "vyn_sync/service/control/http_request_reading.hpp"
#include "vyn_sync/service/control/request_handler.hpp"

namespace {

using namespace vyn_sync;

IpcRouteTable conversion_routes() {
  IpcRouteTable routes;
  routes.get["/status"] = [](RequestBody&) { return json_response({{"service_running", true}}); };
  routes.post_control["/sync-now"] = [](RequestBody&) { return json_response({{"started", true}}, 202); };
  routes.put["/settings"] = [](RequestBody& body) {
    return json_response(settings_payload(settings_from_payload(body.json())));
  };
  routes.post_project["/projects/checkout"] = [](RequestBody& body) {
    const auto& json = body.json();
    nlohmann::ordered_json answer{{"project_id", trimmed_text_of(json, "project_id")},
                                  {"version_id", text_of(json, "version_id")},
                                  {"last_n", to_int(integer_or(json, "last_n_versions", 3), "last_n_versions")},
                                  {"interval", integer_unless_false(json, "sync_interval", 30)},
                                  {"force", truth_of(json, "force")},
                                  {"ids", value_or(json, "selected_project_ids", nlohmann::json::array())}};
    return json_response(answer);
  };
  return routes;
}

bool is_documented_status(int status) {
  switch (status) {
    case 200:
    case 202:
    case 400:
    case 401:
    case 404:
    case 413:
    case 431:
    case 500:
    case 501: return true;
    default: return false;
  }
}

// Feeds the bytes to the parser until it is done, fails or wants more.
boost::system::error_code feed(IpcRequestParser& parser, std::string_view bytes, bool header_only) {
  boost::system::error_code error;
  while (!bytes.empty() && !(header_only ? parser.is_header_done() : parser.is_done())) {
    std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
    if (error == boost::beast::http::error::need_more) return {};
    if (error) return error;
    bytes.remove_prefix(used);
  }
  return error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const IpcRequestHandler handler("fuzz-token", conversion_routes(), Logger("fuzz"));
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The server rewrites empty and negative lengths in the header block before parsing.
  std::string rewritten;
  if (std::size_t end = header_block_end(bytes); end != std::string_view::npos) {
    if (auto block = with_empty_bodies_as_zero_length(bytes.substr(0, end))) {
      rewritten = *block + std::string(bytes.substr(end));
      bytes = rewritten;
    }
  }
  IpcRequestParser parser;
  apply_request_limits(parser, HttpServerLimits{});
  parser.eager(true);
  if (feed(parser, bytes, false) || !parser.is_done()) return 0;
  if (!is_served_method(parser.get().method())) return 0;
  const IpcResponse response = handler.handle(to_ipc_request(parser.get()));
  if (!is_documented_status(response.status)) std::abort();
  return 0;
}
