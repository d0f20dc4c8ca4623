// Keeps two versions of one project from sharing a storage location.
//
// The storage layout derives a version's location from the project name,
// the version number and the file name, so two distinct versions with equal
// numbers and file names would be written to one file: two downloads at once
// would interleave their bytes, and later the rows of both versions would
// point at whichever finished last (deleting one would delete the other's
// file). Each project's sync therefore hands the storage every version it
// writes through one VersionLocationClaims. The first version to claim a
// location keeps the storage's own layout; a version whose location is
// already held (by another version's stored row, or by a version written
// earlier in this sync) gets its own version folder, "<number> (<id>)".
// A version's own stored row never blocks it, so a re-download replaces its
// own file.
//
// Thread-safety: none; one project's sync uses it on the cycle's thread.
#pragma once

#include <map>
#include <set>
#include <string>

#include "vyn_sync/database/project_types.hpp"
#include "vyn_sync/storage/storage_strategy.hpp"

namespace vyn_sync {

class VersionLocationClaims {
 public:
  // Records that a stored row of `version_id` points at `location`.
  void hold_stored(const std::string& location, const std::string& version_id);

  // The version as the storage is to see it: `version` itself when its
  // location is free for it, otherwise a copy whose `version` names a folder
  // of its own. The location that gives is claimed for this sync.
  ProjectVersion claim(const StorageStrategy& storage, const ProjectData& project, const ProjectVersion& version);

 private:
  bool is_free_for(const std::string& location, const std::string& version_id) const;

  std::map<std::string, std::string> stored_;  // location -> trimmed version id of its row
  std::set<std::string> claimed_;              // locations written in this sync
};

}  // namespace vyn_sync
