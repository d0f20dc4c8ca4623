// The route groups the control interface's table is assembled from, one per
// concern; each adds its routes onto the service to the table.
#pragma once

#include "vyn_sync/service/control/request.hpp"

namespace vyn_sync {

class SyncService;

// Status, transfer progress, history, syncs on demand.
void add_sync_routes(IpcRouteTable& routes, SyncService& service);
// Loading, saving and reloading the settings.
void add_settings_routes(IpcRouteTable& routes, SyncService& service);
// The filter catalog (fresh and cached), the sync selection, favourites and
// version policy.
void add_catalog_routes(IpcRouteTable& routes, SyncService& service);
// Checkout, discard, check-in, open path, locks and the checkout states.
void add_project_routes(IpcRouteTable& routes, SyncService& service);
// The event stream front ends follow instead of polling the status.
void add_event_routes(IpcRouteTable& routes, SyncService& service);

}  // namespace vyn_sync
