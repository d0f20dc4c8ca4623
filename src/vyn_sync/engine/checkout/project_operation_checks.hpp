// The checks every project operation (checkout, discard, locks, check-in,
// open path) makes before it starts, with the messages front ends show.
//
// Thread-safety: pure functions.
#pragma once

#include <string>

#include "vyn_sync/engine/cycle/sync_runtime.hpp"

namespace vyn_sync {

inline constexpr const char* RUNTIME_NOT_CONFIGURED = "Sync runtime is not configured";
inline constexpr const char* API_NOT_CONFIGURED = "Sync API is not configured";

// The trimmed id; InvalidArgument "project_id is required" when empty.
std::string _require_project_id(const std::string& project_id);

// std::runtime_error "Sync API is not configured" without an API client.
void _require_api_manager(const SyncRuntime& runtime);

}  // namespace vyn_sync
