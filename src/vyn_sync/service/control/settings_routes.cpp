/*
 * Maps the settings paths to calls on the sync service. A handler that takes a body turns it into
 * settings, makes one service call and wraps the result as a JSON response. Handlers that load or
 * change settings answer through settings_payload with what the service returned, not with the
 * request's own values; the status and verify handlers pass the service's JSON on unchanged.
 */
#include "vyn_sync/service/contract/settings_payload.hpp"
#include "vyn_sync/service/control/route_groups.hpp"
#include "vyn_sync/service/core/sync_service.hpp"
#include "vyn_sync/util/errors.hpp"

namespace vyn_sync {

// The handlers capture the service by reference and run later, so the service must outlive the
// route table.
void add_settings_routes(IpcRouteTable& routes, SyncService& service) {
  routes.get["/settings"] = [&service](RequestBody&) {
    return json_response(settings_payload(service.load_settings()));
  };
  routes.put["/settings"] = [&service](RequestBody& body) {
    return json_response(settings_payload(service.save_settings(settings_from_payload(body.json()))));
  };
  routes.put["/settings/login"] = [&service](RequestBody& body) {
    return json_response(settings_payload(service.save_login_settings(settings_from_payload(body.json()))));
  };
  routes.get["/settings/auth-status"] = [&service](RequestBody&) {
    return json_response(service.get_settings_auth_status());
  };
  routes.get["/settings/smb-status"] = [&service](RequestBody&) {
    return json_response(service.get_settings_smb_status());
  };
  // The settings to verify come from the request body; this handler calls no save method.
  routes.post_control["/settings/verify"] = [&service](RequestBody& body) {
    return json_response(service.verify_settings(settings_from_payload(body.json())));
  };
  routes.post_control["/settings/smb/verify"] = [&service](RequestBody& body) {
    return json_response(service.verify_smb_settings(settings_from_payload(body.json())));
  };
  routes.post_control["/settings/logout"] = [&service](RequestBody&) {
    return json_response(settings_payload(service.logout()));
  };
  // The body reaches the service as raw JSON, without settings_from_payload, so its shape is
  // checked here: an array, a string or null throws InvalidArgument before save_sso_auth runs.
  routes.put["/settings/sso-auth"] = [&service](RequestBody& body) {
    const nlohmann::json& auth = body.json();
    if (!auth.is_object()) throw InvalidArgument("Request body must be a JSON object");
    return json_response(settings_payload(service.save_sso_auth(auth)));
  };
  routes.post_control["/reload-config"] = [&service](RequestBody&) {
    return json_response(settings_payload(service.update_from_settings()));
  };
}

}  // namespace vyn_sync
