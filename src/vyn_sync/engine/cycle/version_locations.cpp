#include "vyn_sync/engine/cycle/version_locations.hpp"

#include <string_view>

#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

std::uint64_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }

// The folder tag of the n-th alternative (n >= 1) for a version.
std::string alternative_tag(const std::string& version_id, int n) {
  if (version_id.empty()) return std::to_string(n + 1);
  return n == 1 ? version_id : version_id + "-" + std::to_string(n);
}

}  // namespace

VersionLocationClaims::VersionLocationClaims(bool fold_case, StoredRowsReader read_stored_rows)
    : fold_case_(fold_case), read_stored_rows_(std::move(read_stored_rows)) {}

std::uint64_t VersionLocationClaims::key_of(const std::string& location) const {
  return fold_case_ ? hash_of(to_lower(location)) : hash_of(location);
}

void VersionLocationClaims::hold_stored(const std::string& location, const std::string& version_id) {
  if (location.empty()) return;
  Holder& holder = holders_[key_of(location)];
  if (!holder.claimed) holder.version_id = hash_of(trim(version_id));
}

void VersionLocationClaims::release_stored(const std::string& location) {
  auto holder = holders_.find(key_of(location));
  if (holder != holders_.end() && !holder->second.claimed) holders_.erase(holder);
}

bool VersionLocationClaims::is_free_for(std::uint64_t location, std::uint64_t version_id) const {
  auto holder = holders_.find(location);
  if (holder == holders_.end()) return true;
  return !holder->second.claimed && version_id != hash_of("") && holder->second.version_id == version_id;
}

void VersionLocationClaims::read_stored_rows_once() {
  if (!read_stored_rows_) return;
  auto read = std::move(read_stored_rows_);
  read_stored_rows_ = nullptr;
  read(*this);
}

ProjectVersion VersionLocationClaims::claim(const StorageStrategy& storage, const ProjectData& project,
                                            const ProjectVersion& version) {
  read_stored_rows_once();
  std::string version_id = trim(version.id);
  std::uint64_t id_hash = hash_of(version_id);
  std::string number = !version.version.empty() ? version.version
                       : !version.id.empty()    ? version.id
                                                : "unknown_version";
  ProjectVersion candidate = version;
  for (int alternative = 1;; ++alternative) {
    std::uint64_t location = key_of(storage.get_version_location(project, candidate));
    if (is_free_for(location, id_hash)) {
      holders_[location] = {id_hash, true};
      return candidate;
    }
    candidate.version = number + " (" + alternative_tag(version_id, alternative) + ")";
  }
}

}  // namespace vyn_sync
