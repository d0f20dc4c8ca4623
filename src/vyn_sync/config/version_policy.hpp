// config/: settings, their store, service paths, endpoints and the protected credential store.
//
// The history policy: which of a project's cloud versions a sync keeps. The
// settings store reads and writes it and the sync engine applies it, so both
// share this one record. Plain value type; thread-safety is that of any value.
#pragma once

#include <string>

namespace vyn_sync {

inline constexpr const char* VERSION_POLICY_ALL = "all";
inline constexpr const char* VERSION_POLICY_LAST_N = "last_n";
inline constexpr const char* VERSION_POLICY_UPDATED_AFTER_TIME = "updated_after_time";
inline constexpr long long DEFAULT_LAST_N_VERSIONS = 3;

// Any policy text other than the three above chooses every version, like "all".
struct VersionPolicy {
  std::string version_policy = VERSION_POLICY_ALL;
  long long last_n_versions = DEFAULT_LAST_N_VERSIONS;  // "last_n": below 1 counts as 1
  bool delete_older_versions = false;                   // "last_n": delete stored versions beyond the newest last_n
  std::string updated_after_time_utc{};                 // "updated_after_time": ISO 8601 threshold

  bool operator==(const VersionPolicy&) const = default;

  bool is_last_n() const { return version_policy == VERSION_POLICY_LAST_N; }
  // The number of versions "last_n" keeps: at least 1.
  long long kept_versions() const { return last_n_versions < 1 ? 1 : last_n_versions; }
};

}  // namespace vyn_sync
