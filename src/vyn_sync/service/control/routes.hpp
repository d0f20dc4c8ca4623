// The control interface's route tables: which service operation answers
// which method and path, and how request bodies become their arguments.
#pragma once

#include <functional>

#include "vyn_sync/service/control/request.hpp"

namespace vyn_sync {

class SyncService;

// Routes onto `service`, which must outlive every request. "/stop" stops the
// service and, once its answer is delivered, calls `shutdown_server`.
IpcRouteTable make_ipc_routes(SyncService& service, std::function<void()> shutdown_server);

}  // namespace vyn_sync
