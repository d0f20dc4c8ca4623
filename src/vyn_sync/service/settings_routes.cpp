/*
 * Registers the handlers that read, save and reload the settings; each answers with the settings
 * the service call returned. A request body is converted before the service is called, so a
 * malformed one throws with nothing saved. The handlers keep a reference to the service, which
 * must outlive the route table.
 */
#include "vyn_sync/service/route_groups.hpp"
#include "vyn_sync/service/settings_payload.hpp"
#include "vyn_sync/service/sync_service.hpp"

namespace vyn_sync {

void add_settings_routes(IpcRouteTable& routes, SyncService& service) {
  routes.get["/settings"] = [&service](RequestBody&) { return json_response(settings_payload(service.load_settings())); };
  routes.put["/settings"] = [&service](RequestBody& body) {
    return json_response(settings_payload(service.save_settings(settings_from_payload(body.json()))));
  };
  routes.put["/settings/login"] = [&service](RequestBody& body) {
    return json_response(settings_payload(service.save_login_settings(settings_from_payload(body.json()))));
  };
  routes.post_control["/reload-config"] = [&service](RequestBody&) {
    return json_response(settings_payload(service.update_from_settings()));
  };
}

}  // namespace vyn_sync
