// The first step of sync-service's start-up: claiming its home. Two services
// on one home would sign in, sync, write one database and one log at the same
// time; the second one must find out before it does anything, so the claim
// comes before the log and every other component. Once the home is ours, what
// an earlier run killed mid-write left behind is tidied up.
//
// Thread-safety: called once, from the main thread, before any other thread.
#pragma once

#include "vyn_sync/config/paths.hpp"
#include "vyn_sync/platform/file_lock.hpp"

namespace vyn_sync {

inline constexpr const char* SERVICE_LOCK_FILENAME = "sync-service.lock";
inline constexpr unsigned SERVICE_LOCK_FILE_MODE = 0640;

// Refuses a data folder that is a symbolic link (the folders above it may be
// links). Creates the data folder if needed and locks its lock file for the life of
// the returned lock (a second service on the same data folder is refused,
// whatever port either uses). Then deletes the temporary files of saves an
// earlier run was killed in, and takes other users' access away from the
// data folder and the state files (settings, databases, machine key) that
// earlier runs created under a lax umask. Throws std::runtime_error with the message for standard
// error when the data folder is a link, another service holds the home
// ("Another sync-service is already running on <data folder> (<its note>)")
// or the lock cannot be taken.
platform::FileLock claim_service_home(const ServicePaths& paths);

}  // namespace vyn_sync
