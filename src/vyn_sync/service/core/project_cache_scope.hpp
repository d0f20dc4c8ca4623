// Which deployment (API base URL) a settings change moves the service to.
// Thread-safe: pure functions.
#pragma once

#include "vyn_sync/config/settings.hpp"

namespace vyn_sync {

// Both normalised API URLs are set and differ; a trailing "/" is no change.
bool _api_url_changed(const SyncSettings& current, const SyncSettings& incoming);

}  // namespace vyn_sync
