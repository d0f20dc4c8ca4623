// config/: settings, their store, service paths, endpoints and the protected credential store.
//
// The user-facing settings record and the storage type enumeration.
// Plain value types; thread-safety is that of any value.
#pragma once

#include <string>

namespace vyn_sync {

// Where downloaded versions are stored.
enum class StorageType : int {
  LOCAL = 0,    // a local folder (local_path)
  NETWORK = 1,  // an SMB share (network_path and the network credentials)
  CLOUD = 2,    // reserved: no storage serves it
};

inline constexpr int DEFAULT_SYNC_INTERVAL_MINUTES = 30;

// What a settings request without a bandwidth limit carries: keep the saved one.
inline constexpr int BANDWIDTH_LIMIT_UNCHANGED = -1;

// One set of settings; every field has a default, so an empty record is valid.
struct SyncSettings {
  std::string username;
  std::string password;  // never written to the settings file
  std::string api_url;   // without trailing slash
  int storage_type = static_cast<int>(StorageType::LOCAL);
  std::string local_path;
  std::string network_path;  // UNC form
  std::string network_domain;
  std::string network_username;
  std::string network_password;  // never written to the settings file
  std::string cloud_site;
  std::string cloud_library;
  int sync_interval = DEFAULT_SYNC_INTERVAL_MINUTES;  // minutes; 0: manual syncs only
  // The cap on all transfers together, in KiB per second; 0: none. From the
  // control interface, BANDWIDTH_LIMIT_UNCHANGED (a request without the key)
  // keeps the saved value.
  int bandwidth_limit_kib_per_second = 0;
  std::string auth_mode;    // "sso", "password" or empty
  std::string mfa_session;  // pending MFA challenge; never saved
  std::string mfa_code;     // typed MFA code; never saved

  bool operator==(const SyncSettings&) const = default;
};

}  // namespace vyn_sync
