// The check a local storage folder must pass before settings naming it are
// saved: it exists, is a folder and the service can write files into it.
// Thread-safe: the probe file has a random name of its own.
#pragma once

#include <filesystem>
#include <string>

#include "vyn_sync/logging/optional_logger.hpp"
#include "vyn_sync/storage/local_storage_strategy.hpp"

namespace vyn_sync {

inline constexpr const char* WRITE_PROBE_PREFIX = ".vyn-sync-write-test-";

// Checks the folder the local storage will write to (`expand_local_path`).
// Returns when the folder passes; otherwise logs the warning "Local storage
// validation failed for '<path>': <reason>" and throws InvalidArgument with
// the message for the user ("Select a local storage folder before saving.",
// "The selected local storage folder cannot be accessed.", "... does not
// exist.", "... is not a folder.", "The local storage folder is not writable
// by the sync service.").
void verify_local_storage_write_access(const std::string& local_path, const OptionalLogger& logger);

}  // namespace vyn_sync
