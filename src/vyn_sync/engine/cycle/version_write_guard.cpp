/*
 * Takes the per-location hold for writers and readers of a stored file, or null without a mutex
 * registry.
 */
#include "vyn_sync/engine/cycle/version_write_guard.hpp"

namespace vyn_sync {

std::unique_ptr<KeyedMutex::Hold> hold_version_location(const SyncRuntime& runtime, const std::string& location) {
  if (!runtime.version_writes) return nullptr;
  return std::make_unique<KeyedMutex::Hold>(*runtime.version_writes, location);
}

}  // namespace vyn_sync
