// What front ends read about checkouts: the stored checkouts of projects the
// account may still see, and the path to open for a project or version
// (the sandbox's open file when that version is checked out).
//
// Thread-safety: any thread.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "vyn_sync/database/project_database.hpp"
#include "vyn_sync/engine/cycle/sync_runtime.hpp"

namespace vyn_sync {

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
