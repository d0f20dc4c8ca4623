// SyncService's settings operations: loading and saving what front ends edit.
#include "vyn_sync/config/store.hpp"
#include "vyn_sync/service/core/local_storage_check.hpp"
#include "vyn_sync/service/core/project_cache_scope.hpp"
#include "vyn_sync/service/core/service_events.hpp"
#include "vyn_sync/service/core/sync_service.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

SyncSettings SyncService::load_settings() { return settings_store_.load(); }

// For LOCAL storage the write check runs before _save_settings, so an exception from it leaves the
// saved settings as they were.
SyncSettings SyncService::save_settings(const SyncSettings& settings) {
  if (settings.storage_type == static_cast<int>(StorageType::LOCAL)) {
    verify_local_storage_write_access(settings.local_path, logger_);
  }
  return _save_settings(settings);
}

// Skips the write check that save_settings makes for LOCAL storage; merging, saving and applying
// are the same.
SyncSettings SyncService::save_login_settings(const SyncSettings& settings) { return _save_settings(settings); }

SyncSettings SyncService::_save_settings(SyncSettings incoming) {
  SyncSettings current = settings_store_.load();
  // A typed password decides the mode: "sso" sent together with a password is saved as "password".
  // Without either, the saved mode stays.
  if (!incoming.password.empty()) {
    incoming.auth_mode = "password";
  } else if (incoming.auth_mode.empty()) {
    incoming.auth_mode = current.auth_mode;
  }
  // Front ends never see the saved secrets, so they send settings without
  // them; an empty one keeps what is saved.
  if (incoming.auth_mode != "sso" && incoming.password.empty()) incoming.password = current.password;
  // The saved network password is kept only while a user name is given; a blank name leaves the
  // password empty, so the saved one is dropped.
  if (incoming.storage_type == static_cast<int>(StorageType::NETWORK) && incoming.network_password.empty() &&
      !trim(incoming.network_username).empty()) {
    incoming.network_password = current.network_password;
  }
  if (incoming.bandwidth_limit_kib_per_second == BANDWIDTH_LIMIT_UNCHANGED)
    incoming.bandwidth_limit_kib_per_second = current.bandwidth_limit_kib_per_second;
  // Compared with the copy loaded above, since the save on the next line replaces the stored
  // settings.
  bool deployment_changed = _api_url_changed(current, incoming);
  settings_store_.save(incoming);
  if (deployment_changed) _handle_deployment_switch(current, incoming);
  SyncSettings applied = update_from_settings(incoming);
  // Published last, so a subscriber that reacts finds the settings already saved and applied.
  events_.publish(service_events::SETTINGS_CHANGED);
  return applied;
}

}  // namespace vyn_sync
