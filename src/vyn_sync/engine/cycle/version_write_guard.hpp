// Keeps two writers of one storage location apart: a sync cycle's download
// and a checkout's download of the same version would otherwise write the
// same file at the same time, and a checkout copying a stored file into its
// sandbox could read it half rewritten. Both take the location's hold from
// the runtime's `version_writes` for as long as they write (or read) it.
//
// Thread-safety: any thread; a hold belongs to the thread that took it.
#pragma once

#include <memory>
#include <string>

#include "vyn_sync/util/keyed_mutex.hpp"
#include "vyn_sync/engine/cycle/sync_runtime.hpp"

namespace vyn_sync {

// Holds `location` until the result is destroyed; nothing when the runtime
// has no `version_writes` (a runtime made by hand, as in tests).
std::unique_ptr<KeyedMutex::Hold> hold_version_location(const SyncRuntime& runtime, const std::string& location);

}  // namespace vyn_sync
