// The JSON forms of SyncSettings on the control interface, client side:
// the record a client sends (secrets included, since they travel into the
// service) and the record it reads back from a settings answer.
// Thread-safety: pure functions.
#pragma once

#include <nlohmann/json.hpp>

#include "vyn_sync/config/settings.hpp"

namespace vyn_sync {

// The 15 keys a client sends, in their fixed order.
nlohmann::ordered_json settings_request_payload(const SyncSettings& settings);

// Every key optional: texts as text (missing or null gives ""), "api_url"
// resolved to the default when blank, "storage_type" 0 when missing or null,
// "sync_interval" 30 when missing or null. Throws InvalidArgument when a
// number field holds something that is not a number.
SyncSettings settings_from_payload(const nlohmann::ordered_json& payload);

}  // namespace vyn_sync
