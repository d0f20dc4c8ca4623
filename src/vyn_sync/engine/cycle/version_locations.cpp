#include "vyn_sync/engine/cycle/version_locations.hpp"

#include <optional>
#include <string_view>

#include "vyn_sync/config/settings.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

std::uint64_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }

// The folder tag of the n-th alternative (n >= 1) for a version.
std::string alternative_tag(const std::string& version_id, int n) {
  if (version_id.empty()) return std::to_string(n + 1);
  return n == 1 ? version_id : version_id + "-" + std::to_string(n);
}

// How many alternatives past the first free one are looked at for the
// version's recorded location (the first alternative, "<number> (<id>)", in
// practice).
constexpr int RECORDED_LOOKAHEAD = 2;

}  // namespace

VersionLocationClaims::VersionLocationClaims(bool fold_case, StoredRowsReader read_stored_rows)
    : fold_case_(fold_case), read_stored_rows_(std::move(read_stored_rows)) {}

std::uint64_t VersionLocationClaims::key_of(const std::string& location) const {
  return fold_case_ ? hash_of(to_lower(location)) : hash_of(location);
}

void VersionLocationClaims::hold_stored(const std::string& location, const std::string& version_id) {
  if (location.empty()) return;
  std::uint64_t key = key_of(location);
  std::uint64_t id_hash = hash_of(trim(version_id));
  recorded_[id_hash] = key;
  auto [holder, first] = holders_.try_emplace(key, Holder{id_hash});
  if (first || holder->second.claimed) return;
  if (holder->second.version_id != id_hash) holder->second.shared = true;
}

void VersionLocationClaims::release_stored(const std::string& location) {
  auto holder = holders_.find(key_of(location));
  if (holder != holders_.end() && !holder->second.claimed) holders_.erase(holder);
}

bool VersionLocationClaims::is_free_for(std::uint64_t location, std::uint64_t version_id) const {
  auto holder = holders_.find(location);
  if (holder == holders_.end()) return true;
  const Holder& held = holder->second;
  return !held.claimed && !held.shared && version_id != hash_of("") && held.version_id == version_id;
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
  auto recorded = version_id.empty() ? recorded_.end() : recorded_.find(id_hash);
  std::string number = !version.version.empty() ? version.version
                       : !version.id.empty()    ? version.id
                                                : "unknown_version";
  auto alternative_of = [&](int n) {
    ProjectVersion candidate = version;
    if (n > 0) candidate.version = number + " (" + alternative_tag(version_id, n) + ")";
    return candidate;
  };
  // The first free alternative, unless the version's own recorded location
  // is among the next few: a folder of its own stays its folder.
  std::optional<int> first_free;
  for (int n = 0; !first_free || n <= *first_free + RECORDED_LOOKAHEAD; ++n) {
    std::uint64_t location = key_of(storage.get_version_location(project, alternative_of(n)));
    if (!is_free_for(location, id_hash)) continue;
    bool is_recorded = recorded != recorded_.end() && recorded->second == location;
    if (is_recorded || recorded == recorded_.end()) {
      first_free = n;
      break;
    }
    if (!first_free) first_free = n;
  }
  ProjectVersion chosen = alternative_of(*first_free);
  holders_[key_of(storage.get_version_location(project, chosen))] = {id_hash, true};
  return chosen;
}

VersionLocationClaims stored_location_claims(const SyncRuntime& runtime) {
  bool share = runtime.storage_config.storage_type == static_cast<int>(StorageType::NETWORK);
  auto database = runtime.project_database;
  return VersionLocationClaims(share, [database](VersionLocationClaims& claims) {
    database->for_each_version_location([&claims](const std::string& version_id, const std::string& location) {
      claims.hold_stored(location, version_id);
    });
  });
}

}  // namespace vyn_sync
