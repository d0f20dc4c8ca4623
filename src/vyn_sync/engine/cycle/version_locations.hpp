// Keeps two versions from sharing a storage location, within one project
// and across projects.
//
// The storage layout derives a version's location from the project name,
// the version number and the file name. Two distinct versions with equal
// numbers and file names, or two projects whose names give one folder
// ("A/B" and "A_B", "Line." and "Line", or names that differ only in letter
// case on a share that ignores case), would be written to one file: two
// downloads at once would interleave their bytes, the rows of both versions
// would point at whichever finished last, and deleting one would delete the
// other's file. A sync cycle therefore hands the storage every version it
// writes through one VersionLocationClaims. The first version to claim a
// location keeps the storage's own layout; a version whose location is
// already held (by another version's stored row, of any project, or by a
// version written earlier in this cycle) gets its own version folder,
// "<number> (<id>)". A version's own stored row never blocks it, so a
// re-download replaces its own file, and a version sent to a folder of its
// own keeps that folder in later cycles, also when the location it was kept
// from has become free. A location that the stored rows of two versions
// both record (written before these claims existed) is free for neither:
// nobody can tell whose bytes it holds.
//
// Memory: locations and version ids are kept as 64-bit hashes (about 32
// bytes per stored row), so a catalog of 100,000 stored versions costs a few
// MiB. Two different
// locations with one hash only send a version to a folder of its own.
// Stored rows are read on the first claim of a cycle, so a cycle that writes
// nothing never reads them.
//
// A cycle and a checkout running beside it each have their own claims; the
// locations either claims and has not recorded yet are held in one
// LocationClaimRegistry for as long as the claims object lives, so the other
// never picks them (unless it writes the same version there).
//
// Thread-safety: a VersionLocationClaims is used on one thread (one cycle's,
// one checkout's); the registry may be used from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "vyn_sync/database/project_types.hpp"
#include "vyn_sync/engine/cycle/sync_runtime.hpp"
#include "vyn_sync/storage/storage_strategy.hpp"

namespace vyn_sync {

// Locations (as hashes) claimed by running operations, each for one version
// (several operations may claim one location for the same version).
class LocationClaimRegistry {
 public:
  // The version id of a version without one: its location is never shared.
  static constexpr std::uint64_t NO_VERSION = 0;

  // Holds `location` for `version_id` unless it is held for another version.
  bool hold(std::uint64_t location, std::uint64_t version_id);
  // Whether `location` is held for a version other than `version_id`.
  bool held_for_other(std::uint64_t location, std::uint64_t version_id) const;
  // Lets go of one hold of each location.
  void release(const std::vector<std::uint64_t>& locations);

  // Stores written by earlier versions may hold files that the rows of two
  // versions record; rows written since are claimed, so once a cycle has
  // separated those files, later cycles of the same run need not look
  // again (the look reads every row).
  bool stored_rows_separated() const { return stored_rows_separated_; }
  void mark_stored_rows_separated() { stored_rows_separated_ = true; }

 private:
  struct Entry {
    std::uint64_t version_id = 0;
    int holds = 0;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::atomic<bool> stored_rows_separated_{false};
};

class VersionLocationClaims {
 public:
  // Calls hold_stored for every stored row.
  using StoredRowsReader = std::function<void(VersionLocationClaims&)>;

  // `fold_case`: locations that differ only in ASCII letter case are one
  // location (SMB shares). `read_stored_rows` runs once, before the first
  // claim; none: only what hold_stored is told.
  // `registry`: where claims of other operations running now are held;
  // none: only this object's claims count.
  explicit VersionLocationClaims(bool fold_case = false, StoredRowsReader read_stored_rows = nullptr,
                                 std::shared_ptr<LocationClaimRegistry> registry = nullptr);
  // Lets go of this object's locations in the registry.
  ~VersionLocationClaims();
  VersionLocationClaims(VersionLocationClaims&& other) noexcept;
  VersionLocationClaims& operator=(VersionLocationClaims&&) = delete;
  VersionLocationClaims(const VersionLocationClaims&) = delete;
  VersionLocationClaims& operator=(const VersionLocationClaims&) = delete;

  // Records that a stored row of `version_id` points at `location`.
  void hold_stored(const std::string& location, const std::string& version_id);
  // The stored row at `location` was deleted: the location is free again
  // unless a version claimed it in this cycle.
  void release_stored(const std::string& location);

  // The version as the storage is to see it: `version` itself when its
  // location is free for it, otherwise a copy whose `version` names a folder
  // of its own. The location that gives is claimed for this cycle.
  ProjectVersion claim(const StorageStrategy& storage, const ProjectData& project, const ProjectVersion& version);

 private:
  struct Holder {
    std::uint64_t version_id = 0;  // hash of the trimmed id of the row's version
    bool claimed = false;          // written in this cycle: blocks every other claim
    bool shared = false;           // recorded by the rows of two versions: blocks every claim
  };

  std::uint64_t key_of(const std::string& location) const;
  bool is_free_for(std::uint64_t location, std::uint64_t version_id) const;
  // The alternative folder (0: the layout's own) the version is to take.
  int free_alternative(const StorageStrategy& storage, const ProjectData& project, const ProjectVersion& version,
                       std::uint64_t id_hash) const;
  void read_stored_rows_once();

  bool fold_case_;
  StoredRowsReader read_stored_rows_;
  std::unordered_map<std::uint64_t, Holder> holders_;          // by location hash
  std::unordered_map<std::uint64_t, std::uint64_t> recorded_;  // location hash by version id hash
  std::shared_ptr<LocationClaimRegistry> registry_;
  std::vector<std::uint64_t> registered_;  // held in the registry by this object
};

// Claims over every row of the runtime's project database (read on the
// first claim), with letter case folded on a share, held in the runtime's
// registry.
VersionLocationClaims stored_location_claims(const SyncRuntime& runtime);

}  // namespace vyn_sync
