/*
 * Takes a complete request through method check, token check and routing to an answer, with no
 * knowledge of sockets. `handle` makes the refusals itself and leaves the route lookup to
 * `_dispatch`, whose exceptions it turns into error bodies. `answers_at_once` repeats the same
 * refusal checks without running a route, so that a caller can choose the thread before calling
 * `handle`. Both read only the members fixed at construction, which is what lets requests run side
 * by side.
 */
#include "vyn_sync/service/control/request_handler.hpp"

#include <openssl/crypto.h>

#include "vyn_sync/service/contract/ipc_constants.hpp"
#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

// The first header of that name wins when it is repeated. The pointer refers into `request` and is
// valid only as long as that is.
const std::string* find_header(const IpcRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (iequals(key, name)) return &value;
  }
  return nullptr;
}

std::optional<std::string> optional_header(const IpcRequest& request, std::string_view name) {
  const std::string* value = find_header(request, name);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

// The pointer refers to the map's own entry; it stays valid because the tables do not change after
// construction.
const IpcRoute* find_route(const IpcRouteMap& routes, const std::string& path) {
  auto found = routes.find(path);
  return found == routes.end() ? nullptr : &found->second;
}

bool is_served_method(const std::string& method) { return method == "GET" || method == "POST" || method == "PUT"; }

// An absolute-form target ("http://host:port/path"), which a client talking
// to a proxy sends, names the same resource as its path.
std::string_view without_scheme_and_authority(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() && iequals(target.substr(0, scheme.size()), scheme)) {
      std::string_view rest = target.substr(scheme.size());
      std::size_t path_start = rest.find_first_of("/?#");
      return path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
    }
  }
  return target;
}

}  // namespace

// "/status//?x=1" gives "/status", and "///" gives "/". Nothing is percent-decoded and case is
// kept, so route keys must match the path as sent.
std::string normalize_request_path(std::string_view target) {
  target = without_scheme_and_authority(target);
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path.empty() ? "/" : std::string(path);
}

std::string request_query(std::string_view target) {
  std::size_t mark = target.find('?');
  // A "?" after a "#" belongs to the fragment: "/a#b?c" has no query.
  if (mark == std::string_view::npos || target.substr(0, mark).find('#') != std::string_view::npos) return "";
  std::string_view query = target.substr(mark + 1);
  return std::string(query.substr(0, query.find('#')));
}

bool is_authorized(std::string_view authorization, std::string_view token) {
  std::string_view prefix = BEARER_PREFIX;
  // An empty configured token authorizes nobody; without this check a bare "Bearer " would match
  // it.
  if (token.empty() || authorization.substr(0, prefix.size()) != prefix) return false;
  std::string presented = trim(authorization.substr(prefix.size()));
  // Only the lengths may differ in time; the bytes are compared in full.
  return presented.size() == token.size() && CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0;
}

IpcResponse error_response(int status, const std::string& message) {
  return IpcResponse{.status = status, .body = {{"error", message}}, .after_response = nullptr, .deferred = nullptr};
}

IpcRequestHandler::IpcRequestHandler(std::string token, IpcRouteTable routes, Logger logger)
    : token_(std::move(token)), routes_(std::move(routes)), logger_(std::move(logger)) {}

// Must stay in step with the checks in `handle`. A refused request counts as immediate because no
// route runs for it; an authorized POST or PUT never does, whatever its path.
bool IpcRequestHandler::answers_at_once(const IpcRequest& request) const {
  if (!is_served_method(request.method)) return true;
  const std::string* authorization = find_header(request, AUTHORIZATION_HEADER);
  if (!authorization || !is_authorized(*authorization, token_)) return true;
  return request.method == "GET" && routes_.memory_only_get.contains(normalize_request_path(request.target));
}

IpcResponse IpcRequestHandler::handle(const IpcRequest& request) const {
  // Comes before the token check, so a DELETE without a token gets 501, not 401.
  if (!is_served_method(request.method)) return error_response(501, "Unsupported method");
  std::string path = normalize_request_path(request.target);
  const std::string* authorization = find_header(request, AUTHORIZATION_HEADER);
  if (!authorization || !is_authorized(*authorization, token_)) return error_response(401, "Unauthorized");
  // Holds a reference to `request.body`, so it must not outlive the request. Nothing is parsed
  // yet: that happens inside the try block, where a bad body becomes a 400.
  RequestBody body(optional_header(request, "Content-Length"), request.body, request_query(request.target));
  try {
    return _dispatch(request.method, path, body);
  } catch (const InvalidArgument& error) {
    return error_response(400, error.what());
  } catch (const std::exception& error) {
    logger_.exception("HTTP IPC request failed: %s %s", request.method, path);
    return error_response(500, error.what());
  } catch (...) {
    logger_.exception("HTTP IPC request failed: %s %s", request.method, path);
    return error_response(500, "Unexpected failure");
  }
}

// `handle` has already refused other methods, so the last branch is POST alone. Control routes are
// looked up first, so a path in both POST maps goes to the control route, and its body stays
// unparsed unless the route asks for it.
IpcResponse IpcRequestHandler::_dispatch(const std::string& method, const std::string& path, RequestBody& body) const {
  const IpcRoute* route = nullptr;
  if (method == "GET") {
    route = find_route(routes_.get, path);
  } else if (method == "PUT") {
    route = find_route(routes_.put, path);
  } else if (!(route = find_route(routes_.post_control, path))) {
    body.json();  // a bad body is answered 400 even when no project route matches
    route = find_route(routes_.post_project, path);
  }
  if (!route) return error_response(404, "Unknown endpoint: " + method + " " + path);
  return (*route)(body);
}

}  // namespace vyn_sync
