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

namespace vyn_sync {

// A stored location of the version when it still exists (on the local file
// system, or in the active storage), else the version downloaded into the
// storage (two attempts) and recorded. Fails with the download's error, or
// "Version download failed".
std::string _ensure_version_local(const SyncRuntime& runtime, const ProjectData& project,
                                  const ProjectVersion& version);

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

// <checkouts>/_open_sources/<project id>/<version id>/<last segment of the
// UNC location>, each segment made safe.
std::filesystem::path _open_source_cache_path(const std::filesystem::path& checkouts_dir, const std::string& project_id,
                                              const std::string& version_id, const std::string& unc_location);

// The path a front end opens for a stored version it names by `fallback_path`:
// the trimmed path itself, unless it is a UNC location and the active storage
// copies share files to local paths; then the open-source cache file, copied
// from the share once. A location on another share fails with the storage's
// error.
std::string _local_open_path(const SyncRuntime& runtime, const std::filesystem::path& checkouts_dir,
                             const std::string& project_id, const std::string& version_id,
                             const std::string& fallback_path);

}  // namespace vyn_sync
