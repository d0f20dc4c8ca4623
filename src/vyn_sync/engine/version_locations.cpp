/*
 * Picks a storage location per version by asking the storage where a candidate would go and
 * changing its version number until that place is free. Stored rows and locations claimed earlier
 * both count as taken.
 */
#include "vyn_sync/engine/version_locations.hpp"

#include "vyn_sync/helpers/text.hpp"

namespace vyn_sync {

namespace {

// The folder tag of the n-th alternative (n >= 1) for a version.
std::string alternative_tag(const std::string& version_id, int n) {
  // With id "abc" the tags run "abc", "abc-2", "abc-3"; without an id they run "2", "3", "4".
  if (version_id.empty()) return std::to_string(n + 1);
  return n == 1 ? version_id : version_id + "-" + std::to_string(n);
}

}  // namespace

void VersionLocationClaims::hold_stored(const std::string& location, const std::string& version_id) {
  if (!location.empty()) stored_[location] = trim(version_id);
}

bool VersionLocationClaims::is_free_for(const std::string& location, const std::string& version_id) const {
  // Tested first, so a location claimed in this sync is refused even to the version whose stored
  // row points there.
  if (claimed_.contains(location)) return false;
  auto holder = stored_.find(location);
  return holder == stored_.end() || (!version_id.empty() && holder->second == version_id);
}

ProjectVersion VersionLocationClaims::claim(const StorageStrategy& storage, const ProjectData& project,
                                            const ProjectVersion& version) {
  std::string version_id = trim(version.id);
  std::string number = !version.version.empty() ? version.version : !version.id.empty() ? version.id : "unknown_version";
  ProjectVersion candidate = version;
  for (int alternative = 1;; ++alternative) {
    std::string location = storage.get_version_location(project, candidate);
    if (is_free_for(location, version_id)) {
      claimed_.insert(location);
      return candidate;
    }
    // Built from the original number each time, so suffixes do not pile up: "7 (abc)" is followed
    // by "7 (abc-2)".
    candidate.version = number + " (" + alternative_tag(version_id, alternative) + ")";
  }
}

}  // namespace vyn_sync
