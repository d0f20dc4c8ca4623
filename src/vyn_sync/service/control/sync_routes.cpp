/*
 * Maps the status, history and sync paths to the sync service. The reading handlers answer with
 * the service's current data, while the two sync handlers trigger work and answer with what the
 * trigger returned. The handlers hold the service by reference, so it must outlive the route
 * table.
 */
#include "vyn_sync/service/contract/request_values.hpp"
#include "vyn_sync/service/control/route_groups.hpp"
#include "vyn_sync/service/core/sync_service.hpp"
#include "vyn_sync/util/release_version.hpp"

namespace vyn_sync {

namespace {

// An empty version_policy becomes "all", and 3 is handed over as the fallback for last_n_versions.
IpcResponse project_sync(SyncService& service, const nlohmann::json& body) {
  std::string version_policy = text_of(body, "version_policy");
  return json_response(service.trigger_project_sync_now(
      trimmed_text_of(body, "project_id"), version_policy.empty() ? "all" : version_policy,
      integer_unless_false(body, "last_n_versions", 3), truth_of(body, "delete_older_versions"),
      text_of(body, "updated_after_time_utc")));
}

}  // namespace

void add_sync_routes(IpcRouteTable& routes, SyncService& service) {
  routes.get["/status"] = [&service](RequestBody&) {
    auto status = service.get_status();
    // A client shows which build answers it, without a second request.
    status["service_version"] = release_version();
    return json_response(status);
  };
  routes.get["/status/transfers"] = [&service](RequestBody&) { return json_response(service.get_transfer_status()); };
  // These strings must match the route keys above exactly, so a renamed route has to be changed
  // here too.
  routes.memory_only_get.insert({"/status", "/status/transfers"});
  routes.get["/history"] = [&service](RequestBody&) {
    // The stored versions alone cannot show a sync whose downloads failed.
    return json_response({{"history", service.get_history()}, {"last_sync", service.get_last_sync_result()}});
  };
  // Status 202 means the request was accepted; the sync itself may still be running when the
  // client reads it.
  routes.post_control["/sync-now"] = [&service](RequestBody&) {
    return json_response(service.trigger_sync_now(), 202);
  };
  routes.post_project["/projects/sync"] = [&service](RequestBody& body) { return project_sync(service, body.json()); };
}

}  // namespace vyn_sync
