// Checking a project back in: refused while the IDE holds lock files in the
// sandbox, and before anything is packed when the lock this checkout took is
// no longer held; a changed sandbox is packed into a folder of its project's
// own under the uploads folder and uploaded as a new version; then the lock
// is released and the sandbox, the checkout record and the packed file are
// removed.
//
// Nothing local is removed before the cloud confirmed the new version and
// the unlock succeeded: a failed or interrupted check-in (even a killed
// process) leaves the record, the sandbox and the lock, so the user can
// check in again. The record carries the check-in's progress (the upload
// session once opened, the version once created), so a retry never uploads
// a change that already became a version: it only releases the lock.
//
// Thread-safety: any thread. Calls for one project must not overlap (the
// project manager serialises them per project).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "vyn_sync/engine/checkout/project_sandbox.hpp"
#include "vyn_sync/engine/cycle/sync_runtime.hpp"

namespace vyn_sync {

// {"project_id", "unlocked", "message", "lock", "checked_in", "uploaded",
// "no_changes", "checkout", "upload" (null without changes),
// "cleanup_warning", "cleanup_failed", "version_already_created" (an earlier
// attempt created the version)}. `project_id` is trimmed and non-empty; the
// runtime is ready. Fails with "Project is not checked out: <id>", the IDE
// lock-file message, a lock that is gone, or the upload's or unlock's error
// with what to do next.
nlohmann::ordered_json _checkin_project(const SyncRuntime& runtime, const ProjectSandboxManager& sandboxes,
                                        const std::filesystem::path& uploads_dir, const std::string& project_id,
                                        const std::string& commit_message);

// Removes what check-ins of the project left in `uploads_dir` (a packed file
// kept for a retry), once its checkout is gone. Never throws.
void _remove_checkin_archives(const std::filesystem::path& uploads_dir, const std::string& project_id);

}  // namespace vyn_sync
