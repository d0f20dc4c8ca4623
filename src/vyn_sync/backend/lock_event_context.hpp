// backend/: the sync backend between the service and the engine (settings, tokens, history).
//
// What the lock event listener needs to subscribe: the AppSync Events
// endpoint, the id token and the tenant id. Made by the sync backend and used
// only inside the service; never sent over the control interface.
// A plain value: copy it freely between threads.
#pragma once

#include <string>

namespace vyn_sync {

struct LockEventContext {
  std::string endpoint;
  std::string id_token;
  std::string tenant_id;

  bool operator==(const LockEventContext&) const = default;
};

}  // namespace vyn_sync
