// Local files a checkout or an IDE can open: every version of a project
// stored before it is checked out, the local copy of the chosen version a
// sandbox is made from when versions live on a network share (the
// "_sources" cache below the checkouts folder), and the local copy of a
// stored share file a front end opens without a checkout ("_open_sources").
// Files in both caches stay until removed by hand.
//
// A cache file is written beside its final name and renamed into place once
// complete, so a crash or a failed copy never leaves a partial file that a
// later checkout would take for the version.
//
// Thread-safety: any thread. Two writers of one cache file each write their
// own temporary file; the last rename wins with a whole file.
#pragma once

#include <filesystem>
#include <string>

#include "vyn_sync/database/project_types.hpp"
#include "vyn_sync/engine/cycle/sync_runtime.hpp"
#include "vyn_sync/engine/cycle/version_locations.hpp"

namespace vyn_sync {

// The stored location of the project's version when it still exists (on the
// local file system, or in the active storage) and no other version's row
// records it too; else the version downloaded into the storage (two
// attempts), at a location `claims` gives it, and recorded. Fails with the
// download's error, or "Version download failed".
std::string _ensure_version_local(const SyncRuntime& runtime, const ProjectData& project, const ProjectVersion& version,
                                  VersionLocationClaims& claims);

// <checkouts>/_sources/<project id or name>/<version id or number>/<file name>,
// each segment made safe; a file name without extension gets the version's.
std::filesystem::path _checkout_source_cache_path(const std::filesystem::path& checkouts_dir,
                                                  const ProjectData& project, const ProjectVersion& version);

// The local file a sandbox is made from: the stored file itself with local
// storage (`stored_location`), otherwise the checkout source cache, filled by
// one download when empty. Fails with "download_stream returned no content"
// when the download answered an error status, or with the download's error.
std::string _ensure_checkout_source_local(const SyncRuntime& runtime, const std::filesystem::path& checkouts_dir,
                                          const ProjectData& project, const ProjectVersion& version,
                                          const std::string& stored_location);

// <checkouts>/_open_sources/<project id>/<version id>/<key>/<last segment of
// the location>, each segment made safe. The key is a digest of the stored
// row's location (letter case folded with `fold_case`) and update time, so
// a copy is never taken for another location, and a version downloaded
// again gets a fresh copy.
std::filesystem::path _open_source_cache_path(const std::filesystem::path& checkouts_dir, const std::string& project_id,
                                              const StoredLocationRow& stored, bool fold_case);

// The path a front end opens for a stored version it names by `fallback_path`:
// the trimmed path itself, unless it is a UNC location and the active storage
// copies share files to local paths; then the open-source cache file, copied
// from the share when no whole copy is there. Before any copy is used, the
// location must lie on the configured share ("SMB location does not belong
// to this configured share") and be recorded for the project, and for
// `version_id` when one is given, and for no other version.
std::string _local_open_path(const SyncRuntime& runtime, const std::filesystem::path& checkouts_dir,
                             const std::string& project_id, const std::string& version_id,
                             const std::string& fallback_path);

}  // namespace vyn_sync
