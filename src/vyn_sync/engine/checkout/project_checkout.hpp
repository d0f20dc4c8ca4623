// engine/checkout/: checkout, locks, check-in and upload, the sandbox and its ZIP archives.
//
// Checking a project out and discarding a checkout.
//
// Checkout refuses a project locked by anyone but this client, stores every
// version of the project, makes the sandbox of
// the chosen version, takes the cloud lock and only then records the
// checkout; a failure on the way takes back what it made (the sandbox when
// the lock is refused; the lock and the sandbox when the record cannot be
// saved), so a checkout either fully exists or leaves no lock and no record.
// Discard releases the lock (a lock already gone counts as released) and
// removes the sandbox and the record, but only when this client holds the
// lock (see project_locks.hpp).
//
// Thread-safety: any thread. Calls for one project must not overlap (the
// project manager serialises them per project); the test for an existing
// record and the later save are not one transaction.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vyn_sync/database/project_types.hpp"
#include "vyn_sync/engine/checkout/project_sandbox.hpp"
#include "vyn_sync/engine/cycle/sync_runtime.hpp"

namespace vyn_sync {

// What a checkout works on: the project, all its versions in listing order
// and the chosen one.
struct CheckoutTarget {
  ProjectData project;
  std::vector<ProjectVersion> versions;
  ProjectVersion version;
};

// Finds the project and the version (`version_id` trimmed, or the newest by
// `updated_time`). Fails with "Project not found: <id>", "Project has no
// versions: <id>" or "Project version not found: <version id as passed>".
CheckoutTarget _find_checkout_target(APIManager& api, const std::string& project_id, const std::string& version_id);

// {"project_id", "checked_out": true, "checkout": the checkout payload,
// "lock"}. `project_id` is trimmed and non-empty; the runtime is ready.
nlohmann::ordered_json _checkout_project(const SyncRuntime& runtime, const ProjectSandboxManager& sandboxes,
                                         const std::string& project_id, const std::string& version_id,
                                         const std::string& message);

// The unlock result's keys, then "discarded" (a local checkout existed and
// was removed) and "already_unlocked". A failed unlock other than "lock not
// found" passes on with nothing local touched. A lock this client does not
// hold is neither released nor is anything local touched: the answer has
// "unlocked" and "discarded" false, the live "lock" and "refused" with the
// text that names its holder.
nlohmann::ordered_json _discard_checkout(const SyncRuntime& runtime, const ProjectSandboxManager& sandboxes,
                                         const std::string& project_id, const std::string& message);

}  // namespace vyn_sync
