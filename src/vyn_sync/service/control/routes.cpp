/*
 * Assembles the complete route table from the route groups and adds "/stop" itself.
 */
#include "vyn_sync/service/control/routes.hpp"

#include "vyn_sync/service/control/route_groups.hpp"
#include "vyn_sync/service/core/sync_service.hpp"

namespace vyn_sync {

namespace {

IpcRoute stop_route(SyncService& service, std::function<void()> shutdown_server) {
  return [&service, shutdown_server = std::move(shutdown_server)](RequestBody&) {
    service.stop();
    IpcResponse response = json_response({{"stopping", true}}, 202);
    // Only stored here: shutting down inside the route would come before the client has its
    // answer.
    response.after_response = shutdown_server;
    return response;
  };
}

}  // namespace

IpcRouteTable make_ipc_routes(SyncService& service, std::function<void()> shutdown_server) {
  IpcRouteTable routes;
  add_sync_routes(routes, service);
  add_settings_routes(routes, service);
  add_catalog_routes(routes, service);
  add_project_routes(routes, service);
  add_event_routes(routes, service);
  // Among the control routes, so a body that is not valid JSON cannot keep a stop request from its
  // route.
  routes.post_control["/stop"] = stop_route(service, std::move(shutdown_server));
  return routes;
}

}  // namespace vyn_sync
