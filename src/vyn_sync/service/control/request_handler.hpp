// The control interface's request handling, without sockets: method check,
// path normalisation, the bearer token check, dispatch to the route tables
// and the mapping of failures to statuses with {"error": message} bodies.
//
// Thread-safety: `handle` may run on many request threads at once; the
// handler's own state (token, routes, logger) is read-only after construction.
#pragma once

#include <string>
#include <string_view>

#include "vyn_sync/logging/logger.hpp"
#include "vyn_sync/service/control/request.hpp"

namespace vyn_sync {

// The path of a request target without query or fragment and without
// trailing "/"; an empty result is "/". An absolute-form target
// ("http://host:port/path?query") gives the path it names.
std::string normalize_request_path(std::string_view target);
// The query of a request target: after the first "?", up to a "#".
std::string request_query(std::string_view target);

// Whether an "Authorization" value is "Bearer " (exact case) followed by the
// token, blanks around it allowed. The token comparison takes the same time
// wherever the first difference lies.
bool is_authorized(std::string_view authorization, std::string_view token);

class IpcRequestHandler {
 public:
  IpcRequestHandler(std::string token, IpcRouteTable routes, Logger logger);

  // Never throws: every failure becomes a status and an error body. 501 for a
  // method other than GET, POST and PUT; 401 before routing without the
  // token; 400 for invalid input; 404 for an unknown path; 500 for any other
  // failure (logged with its details).
  IpcResponse handle(const IpcRequest& request) const;
  // Whether `handle` answers without waiting on anything but the service's
  // memory (refusals before routing, and the routes the table lists as
  // memory-only), so it may run on a thread that serves many connections.
  bool answers_at_once(const IpcRequest& request) const;

 private:
  IpcResponse _dispatch(const std::string& method, const std::string& path, RequestBody& body) const;

  std::string token_;
  IpcRouteTable routes_;
  Logger logger_;
};

// {"error": message} with the given status.
IpcResponse error_response(int status, const std::string& message);

}  // namespace vyn_sync
