/*
 * Registers the project operations in the route table: one GET that lists checkout states, and
 * POST routes that read their arguments from the JSON body, call the service and wrap its result
 * with status 200. The routes catch nothing, so an exception from the service or from the body
 * reaches the request handler, which maps it to a status. Each route holds the service by
 * reference, so the service must outlive the table.
 */
#include "vyn_sync/service/contract/request_values.hpp"
#include "vyn_sync/service/control/route_groups.hpp"
#include "vyn_sync/service/core/sync_service.hpp"

namespace vyn_sync {

namespace {

// The operations check the id themselves, so a missing one reaches the
// caller as the operation's own invalid-input message.
std::string project_id_of(const nlohmann::json& body) { return trimmed_text_of(body, "project_id"); }

}  // namespace

void add_project_routes(IpcRouteTable& routes, SyncService& service) {
  // The path is not added to `memory_only_get` here, so this group leaves it to the worker threads
  // like the other routes that may wait.
  routes.get["/projects/checkouts"] = [&service](RequestBody&) {
    return json_response({{"checkouts", service.get_checkout_states()}});
  };
  routes.post_project["/projects/checkout"] = [&service](RequestBody& request) {
    // The dispatcher has parsed the body before it looks up a `post_project` route, so this
    // returns the kept object. The reference points into `request` and must not outlive the call.
    const auto& body = request.json();
    return json_response(
        service.checkout_project(project_id_of(body), trimmed_text_of(body, "version_id"), text_of(body, "message")));
  };
  routes.post_project["/projects/discard-checkout"] = [&service](RequestBody& request) {
    const auto& body = request.json();
    return json_response(service.discard_checkout(project_id_of(body), text_of(body, "message")));
  };
  routes.post_project["/projects/checkin"] = [&service](RequestBody& request) {
    const auto& body = request.json();
    return json_response(service.checkin_project(project_id_of(body), text_of(body, "commit_message")));
  };
  routes.post_project["/projects/open-path"] = [&service](RequestBody& request) {
    const auto& body = request.json();
    // `fallback_path` goes through `text_of`, not `trimmed_text_of` as the two ids do.
    return json_response(service.resolve_project_open_path(project_id_of(body), trimmed_text_of(body, "version_id"),
                                                           text_of(body, "fallback_path")));
  };
  routes.post_project["/projects/lock"] = [&service](RequestBody& request) {
    const auto& body = request.json();
    return json_response(service.lock_project(project_id_of(body), text_of(body, "message")));
  };
  routes.post_project["/projects/unlock"] = [&service](RequestBody& request) {
    const auto& body = request.json();
    return json_response(service.unlock_project(project_id_of(body), text_of(body, "message")));
  };
}

}  // namespace vyn_sync
