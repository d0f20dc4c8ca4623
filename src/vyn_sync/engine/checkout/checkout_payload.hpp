// The map a front end receives for a checkout: every field of the stored
// state in a fixed order, without the baseline manifest (an internal detail
// that can be large).
//
// Thread-safety: a pure function.
#pragma once

#include <nlohmann/json.hpp>

#include "vyn_sync/database/project_types.hpp"

namespace vyn_sync {

// "project_id", "project_name", "base_version_id", "base_version",
// "source_location", "sandbox_root", "open_path", "ide_type", "ide_version",
// "vendor_id", "ide_config_id", "lock_message", "acquired_lock" (null when
// absent), "created_at", "updated_at".
nlohmann::ordered_json _checkout_payload(const ProjectCheckoutState& checkout);

}  // namespace vyn_sync
