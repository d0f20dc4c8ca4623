/*
 * Chooses a storage location for each version about to be written and keeps it reserved while the
 * claims object lives. A claim first loads the stored rows, then tries the layout's own folder and
 * numbered alternatives until one is free both in this object's holders and in the shared
 * registry. Taking the registry hold is the deciding step, because another thread can get in
 * between the look and the hold. The destructor gives back each hold that was taken.
 */
#include "vyn_sync/engine/cycle/version_locations.hpp"

#include <optional>
#include <string_view>

#include "vyn_sync/config/settings.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

// std::hash values are only sure to agree within one run of the program, so these keys must stay
// in memory and not be saved.
std::uint64_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }

// The folder tag of the n-th alternative (n >= 1) for a version.
std::string alternative_tag(const std::string& version_id, int n) {
  // Without an id, number 1.0 gives "1.0 (2)", then "1.0 (3)"; with id abc it gives "1.0 (abc)",
  // then "1.0 (abc-2)".
  if (version_id.empty()) return std::to_string(n + 1);
  return n == 1 ? version_id : version_id + "-" + std::to_string(n);
}

// The version as stored in its n-th alternative folder (0: the layout's
// own), "<number> (<tag>)".
ProjectVersion alternative(const ProjectVersion& version, int n) {
  if (n == 0) return version;
  std::string number = !version.version.empty() ? version.version
                       : !version.id.empty()    ? version.id
                                                : "unknown_version";
  ProjectVersion candidate = version;
  candidate.version = number + " (" + alternative_tag(trim(version.id), n) + ")";
  return candidate;
}

// A version without an id shares its location with no one.
std::uint64_t registry_id(const ProjectVersion& version, std::uint64_t id_hash) {
  return trim(version.id).empty() ? LocationClaimRegistry::NO_VERSION : id_hash;
}

// How many alternatives past the first free one are looked at for the
// version's recorded location (the first alternative, "<number> (<id>)", in
// practice).
constexpr int RECORDED_LOOKAHEAD = 2;

}  // namespace

bool LocationClaimRegistry::hold(std::uint64_t location, std::uint64_t version_id) {
  std::lock_guard lock(mutex_);
  // A new entry starts at zero holds and is counted below together with repeat holds, so each
  // success adds exactly one for release to take off.
  auto [entry, added] = entries_.try_emplace(location, Entry{version_id, 0});
  // A version without an id can take only a location nobody holds, since two such versions cannot
  // be told apart.
  if (!added && (version_id == NO_VERSION || entry->second.version_id != version_id)) return false;
  ++entry->second.holds;
  return true;
}

bool LocationClaimRegistry::held_for_other(std::uint64_t location, std::uint64_t version_id) const {
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(location);
  return entry != entries_.end() && (version_id == NO_VERSION || entry->second.version_id != version_id);
}

void LocationClaimRegistry::release(const std::vector<std::uint64_t>& locations) {
  std::lock_guard lock(mutex_);
  for (auto location : locations) {
    auto entry = entries_.find(location);
    if (entry != entries_.end() && --entry->second.holds <= 0) entries_.erase(entry);
  }
}

VersionLocationClaims::VersionLocationClaims(bool fold_case, StoredRowsReader read_stored_rows,
                                             std::shared_ptr<LocationClaimRegistry> registry)
    : fold_case_(fold_case), read_stored_rows_(std::move(read_stored_rows)), registry_(std::move(registry)) {}

VersionLocationClaims::~VersionLocationClaims() {
  if (registry_) registry_->release(registered_);
}

VersionLocationClaims::VersionLocationClaims(VersionLocationClaims&& other) noexcept
    : fold_case_(other.fold_case_),
      read_stored_rows_(std::move(other.read_stored_rows_)),
      holders_(std::move(other.holders_)),
      recorded_(std::move(other.recorded_)),
      registry_(std::move(other.registry_)),
      registered_(std::move(other.registered_)) {
  // The holds now belong to this object; the moved-from one must not release them when it is
  // destroyed.
  other.registry_ = nullptr;
}

std::uint64_t VersionLocationClaims::key_of(const std::string& location) const {
  return fold_case_ ? hash_of(to_lower(location)) : hash_of(location);
}

void VersionLocationClaims::hold_stored(const std::string& location, const std::string& version_id) {
  if (location.empty()) return;
  std::uint64_t key = key_of(location);
  std::uint64_t id_hash = hash_of(trim(version_id));
  // Kept even when the location turns out to be shared; with several rows for one id, the last one
  // read wins.
  recorded_[id_hash] = key;
  auto [holder, first] = holders_.try_emplace(key, Holder{id_hash});
  // A claim made in this cycle outranks stored rows, so a row read or added later does not alter
  // it.
  if (first || holder->second.claimed) return;
  if (holder->second.version_id != id_hash) holder->second.shared = true;
}

void VersionLocationClaims::release_stored(const std::string& location) {
  auto holder = holders_.find(key_of(location));
  // Only the holder goes: recorded_ keeps its entry, so the version still prefers this location if
  // it claims again.
  if (holder != holders_.end() && !holder->second.claimed) holders_.erase(holder);
}

bool VersionLocationClaims::is_free_for(std::uint64_t location, std::uint64_t version_id) const {
  // An empty id is turned into NO_VERSION here, as registry_id does when claiming, so that the
  // look and the hold follow the same rule.
  if (registry_ &&
      registry_->held_for_other(location, version_id == hash_of("") ? LocationClaimRegistry::NO_VERSION : version_id))
    return false;
  auto holder = holders_.find(location);
  if (holder == holders_.end()) return true;
  const Holder& held = holder->second;
  return !held.claimed && !held.shared && version_id != hash_of("") && held.version_id == version_id;
}

void VersionLocationClaims::read_stored_rows_once() {
  if (!read_stored_rows_) return;
  auto read = std::move(read_stored_rows_);
  // Cleared before the call, so a claim made from inside the reader would not start a second read.
  read_stored_rows_ = nullptr;
  read(*this);
}

int VersionLocationClaims::free_alternative(const StorageStrategy& storage, const ProjectData& project,
                                            const ProjectVersion& version, std::uint64_t id_hash) const {
  auto recorded = trim(version.id).empty() ? recorded_.end() : recorded_.find(id_hash);
  // The first free alternative, unless the version's own recorded location
  // is among the next few: a folder of its own stays its folder.
  std::optional<int> first_free;
  // If the version's row records alternative 1 and the layout's own folder has become free,
  // first_free is 0, the search goes on up to 2 and returns 1. If none of those is the recorded
  // location, it returns 0. The loop ends only if the storage gives different locations for
  // different version numbers.
  for (int n = 0; !first_free || n <= *first_free + RECORDED_LOOKAHEAD; ++n) {
    std::uint64_t location = key_of(storage.get_version_location(project, alternative(version, n)));
    if (!is_free_for(location, id_hash)) continue;
    // With no recorded location there is nothing to look ahead for, so the first free alternative
    // is taken.
    if (recorded == recorded_.end() || recorded->second == location) return n;
    if (!first_free) first_free = n;
  }
  return *first_free;
}

ProjectVersion VersionLocationClaims::claim(const StorageStrategy& storage, const ProjectData& project,
                                            const ProjectVersion& version) {
  read_stored_rows_once();
  std::uint64_t id_hash = hash_of(trim(version.id));
  for (;;) {
    ProjectVersion chosen = alternative(version, free_alternative(storage, project, version, id_hash));
    std::uint64_t location = key_of(storage.get_version_location(project, chosen));
    // Another operation may have taken it since it was looked at: look again.
    if (registry_ && !registry_->hold(location, registry_id(version, id_hash))) continue;
    // Added once for each successful hold, so the destructor releases exactly as many as were
    // taken.
    if (registry_) registered_.push_back(location);
    // Replaces a stored row's holder. Once claimed, the location is refused even to the same
    // version, so a second claim through this object gets another folder.
    holders_[location] = {id_hash, true};
    return chosen;
  }
}

VersionLocationClaims stored_location_claims(const SyncRuntime& runtime) {
  bool share = runtime.storage_config.storage_type == static_cast<int>(StorageType::NETWORK);
  // The reader runs later, at the first claim, so it captures its own copy of this handle and not
  // a reference to the runtime.
  auto database = runtime.project_database;
  return VersionLocationClaims(
      share,
      [database](VersionLocationClaims& claims) {
        // The database passes the id first while hold_stored takes the location first; both are
        // strings, so the compiler would not notice a swap.
        database->for_each_version_location([&claims](const std::string& version_id, const std::string& location) {
          claims.hold_stored(location, version_id);
        });
      },
      runtime.location_claims);
}

}  // namespace vyn_sync
