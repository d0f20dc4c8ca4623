// What front ends read about checkouts: the map of one checkout, the stored
// checkouts of projects the account may still see, and the path to open for
// a project or version (the sandbox's open file when that version is checked
// out).
//
// Thread-safety: any thread; `_checkout_payload` is a pure function.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "vyn_sync/database/project_database.hpp"
#include "vyn_sync/engine/cycle/sync_runtime.hpp"

namespace vyn_sync {

// The map a front end receives for a checkout: every field of the stored
// state in a fixed order, without the baseline manifest (an internal detail
// that can be large): "project_id", "project_name", "base_version_id",
// "base_version", "source_location", "sandbox_root", "open_path", "ide_type",
// "ide_version", "vendor_id", "ide_config_id", "lock_message",
// "acquired_lock" (null when absent), "created_at", "updated_at".
nlohmann::ordered_json _checkout_payload(const ProjectCheckoutState& checkout);

// The checkout payloads, most recently updated first, of the projects in
// `accessible`.
std::vector<nlohmann::ordered_json> _accessible_checkout_payloads(ProjectDatabase& database,
                                                                  const std::set<std::string>& accessible);

// {"project_id", "version_id", "path", "checked_out"}: the checkout's open
// path (or sandbox) when the project is checked out and `version_id` is empty
// or the checkout's version; else the fallback path as a local file (see
// `_local_open_path`). `project_id` is trimmed and non-empty.
nlohmann::ordered_json _resolve_project_open_path(const SyncRuntime& runtime,
                                                  const std::filesystem::path& checkouts_dir,
                                                  const std::string& project_id, const std::string& version_id,
                                                  const std::string& fallback_path);

}  // namespace vyn_sync
