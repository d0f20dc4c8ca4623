/*
 * Builds the table that leads each control path to its handler. Placeholders for pending
 * operations go in first, then the sync, settings and catalog groups fill the same table, and the
 * stop route is added last. The stop handler keeps a reference to the SyncService, which must
 * therefore outlive the table.
 */
#include "vyn_sync/service/ipc_routes.hpp"

#include <stdexcept>

#include "vyn_sync/service/route_groups.hpp"
#include "vyn_sync/service/sync_service.hpp"

namespace vyn_sync {

namespace {

// Routes whose service operation has not been built yet. Each answers 500
// with "<what> is not available yet", never a made-up result; adding the
// operation means replacing its line here by a real route.
struct PendingRoute {
  // Pointer to the member map of IpcRouteTable that receives the path, so one list can fill
  // several maps.
  IpcRouteMap IpcRouteTable::*table;
  const char* path;
  const char* what;
};

const PendingRoute PENDING_ROUTES[] = {
    {&IpcRouteTable::get, "/projects/checkouts", "Checkouts"},
    {&IpcRouteTable::post_project, "/projects/checkout", "Checkout"},
    {&IpcRouteTable::post_project, "/projects/discard-checkout", "Discarding a checkout"},
    {&IpcRouteTable::post_project, "/projects/checkin", "Check-in"},
    {&IpcRouteTable::post_project, "/projects/open-path", "Resolving the open path"},
    {&IpcRouteTable::post_project, "/projects/lock", "Locking a project"},
    {&IpcRouteTable::post_project, "/projects/unlock", "Unlocking a project"},
};

// Each handler owns a copy of its message; the "Checkouts" entry, for example, throws "Checkouts
// is not available yet".
void add_pending_routes(IpcRouteTable& routes) {
  for (const auto& [table, path, what] : PENDING_ROUTES) {
    std::string message = std::string(what) + " is not available yet";
    (routes.*table)[path] = [message](RequestBody&) -> IpcResponse { throw std::runtime_error(message); };
  }
}

// The service stops before the answer is built, while the server's shutdown waits in
// after_response, so the 202 can still go out.
IpcRoute stop_route(SyncService& service, std::function<void()> shutdown_server) {
  return [&service, shutdown_server = std::move(shutdown_server)](RequestBody&) {
    service.stop();
    IpcResponse response = json_response({{"stopping", true}}, 202);
    response.after_response = shutdown_server;
    return response;
  };
}

}  // namespace

IpcRouteTable make_ipc_routes(SyncService& service, std::function<void()> shutdown_server) {
  IpcRouteTable routes;
  add_pending_routes(routes);
  add_sync_routes(routes, service);
  add_settings_routes(routes, service);
  add_catalog_routes(routes, service);
  routes.post_control["/stop"] = stop_route(service, std::move(shutdown_server));
  return routes;
}

}  // namespace vyn_sync
