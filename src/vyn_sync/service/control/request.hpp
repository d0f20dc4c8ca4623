// One control request and its answer, independent of sockets, and the route
// tables that map a normalised path to the operation behind it.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vyn_sync/service/control/request_body.hpp"

namespace vyn_sync {

struct IpcRequest {
  std::string method;                                        // "GET", "POST", "PUT", ...
  std::string target;                                        // as on the request line: path with optional query
  std::vector<std::pair<std::string, std::string>> headers;  // names compared without case
  std::string body;
};

struct IpcResponse;
// Takes an answer a route gives later. Call it once, from any thread.
using IpcResponseSink = std::function<void(IpcResponse)>;

struct IpcResponse {
  int status = 200;
  nlohmann::ordered_json body;
  // Runs once the response has been delivered (or could not be); "/stop" uses
  // it to shut the server down only after the client has its answer.
  std::function<void()> after_response;
  // Set by a route that answers later (a long poll): the server ignores
  // status and body, calls this once with a sink, and writes what the sink
  // is given. The route must not block in it, and must feed the sink within
  // the server's deferred-answer time-out.
  std::function<void(IpcResponseSink)> deferred;
};

// A route's answer: the body with the status.
inline IpcResponse json_response(nlohmann::ordered_json body, int status = 200) {
  return IpcResponse{.status = status, .body = std::move(body), .after_response = nullptr, .deferred = nullptr};
}

using IpcRoute = std::function<IpcResponse(RequestBody& body)>;
using IpcRouteMap = std::map<std::string, IpcRoute, std::less<>>;

struct IpcRouteTable {
  IpcRouteMap get;
  IpcRouteMap post_control;  // matched before the body is read
  IpcRouteMap post_project;  // matched after the body has been read
  IpcRouteMap put;
  // GET paths whose route only reads the service's memory, under a short
  // lock at most: answered on the server's I/O threads. Every other route may
  // wait (the cloud, a file, the database) and runs on a worker thread.
  std::set<std::string, std::less<>> memory_only_get;
};

}  // namespace vyn_sync
