#include "vyn_sync/service/ipc_routes.hpp"

#include <stdexcept>

#include "vyn_sync/service/route_groups.hpp"
#include "vyn_sync/service/sync_service.hpp"

namespace vyn_sync {

namespace {

using nlohmann::ordered_json;

// Routes whose service operation has not been built yet. Each answers 500
// with "<what> is not available yet", never a made-up result; adding the
// operation means replacing its line here by a real route.
struct PendingRoute {
  IpcRouteMap IpcRouteTable::*table;
  const char* path;
  const char* what;
};

const PendingRoute PENDING_ROUTES[] = {
    {&IpcRouteTable::get, "/history/filter-catalog", "The filter catalog"},
    {&IpcRouteTable::get, "/history/selected-filters", "The sync selection"},
    {&IpcRouteTable::get, "/history/version-policy", "The version policy"},
    {&IpcRouteTable::get, "/history/favorite-projects", "Favourite projects"},
    {&IpcRouteTable::get, "/projects/checkouts", "Checkouts"},
    {&IpcRouteTable::post_project, "/projects/checkout", "Checkout"},
    {&IpcRouteTable::post_project, "/projects/discard-checkout", "Discarding a checkout"},
    {&IpcRouteTable::post_project, "/projects/checkin", "Check-in"},
    {&IpcRouteTable::post_project, "/projects/open-path", "Resolving the open path"},
    {&IpcRouteTable::post_project, "/projects/lock", "Locking a project"},
    {&IpcRouteTable::post_project, "/projects/unlock", "Unlocking a project"},
    {&IpcRouteTable::put, "/history/selected-filters", "Saving the sync selection"},
    {&IpcRouteTable::put, "/history/version-policy", "Saving the version policy"},
    {&IpcRouteTable::put, "/history/favorite-projects", "Saving favourite projects"},
};

// The fixed answers of the optional operations, for as long as the service
// does not offer them.
struct DefaultRoute {
  IpcRouteMap IpcRouteTable::*table;
  const char* path;
  const char* body;
};

const DefaultRoute DEFAULT_ROUTES[] = {
    {&IpcRouteTable::get, "/history/filter-catalog/cache",
     R"({"ide_filters": [], "vendor_filters": [], "project_filters": [], "group_filters": []})"},
};

void add_pending_and_default_routes(IpcRouteTable& routes) {
  for (const auto& [table, path, what] : PENDING_ROUTES) {
    std::string message = std::string(what) + " is not available yet";
    (routes.*table)[path] = [message](RequestBody&) -> IpcResponse { throw std::runtime_error(message); };
  }
  for (const auto& [table, path, text] : DEFAULT_ROUTES) {
    (routes.*table)[path] = [body = ordered_json::parse(text)](RequestBody&) { return json_response(body); };
  }
}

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
  add_pending_and_default_routes(routes);
  add_sync_routes(routes, service);
  add_settings_routes(routes, service);
  routes.post_control["/stop"] = stop_route(service, std::move(shutdown_server));
  return routes;
}

}  // namespace vyn_sync
