// SyncService's SMB check: can the service write into the network location
// the storage settings name? The result is kept as the latest SMB status.
#include "vyn_sync/config/store.hpp"
#include "vyn_sync/database/sqlite_project_database.hpp"
#include "vyn_sync/service/core/settings_status.hpp"
#include "vyn_sync/service/core/sync_service.hpp"
#include "vyn_sync/storage/smb/smb_client.hpp"
#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/time_text.hpp"

namespace vyn_sync {

namespace {

using nlohmann::ordered_json;

// Connects, writes, reads back and deletes a test file; the client closes
// on every path.
void validate_smb_location(const SmbTarget& target, const std::string& password, const OptionalLogger& logger) {
  // The stored logger may be absent while the client takes a plain `Logger`, so a default one
  // stands in.
  SmbClient client(target.network_path, SmbCredentials{target.network_username, password, target.network_domain},
                   SmbClient::DEFAULT_PORT, false, logger.get() ? *logger.get() : Logger());
  // The scope object must outlive the check: it is destroyed when the function returns or throws,
  // and that closes the client.
  SmbClientScope connected(client);
  client.validate_writable();
}

}  // namespace

ordered_json SyncService::verify_smb_settings(const SyncSettings& settings) {
  ordered_json result = _verify_smb_settings_result(settings);
  // Whatever came out is saved, a refused or idle check included, so the latest status can replace
  // an earlier success. A failed save is only logged, and the caller still gets the result.
  _save_settings_smb_status(result);
  return result;
}

ordered_json SyncService::_verify_smb_settings_result(const SyncSettings& settings) {
  // Path, domain and user are trimmed, so a path of blanks counts as empty below. The password is
  // left as typed, since blanks may belong to it.
  SmbTarget target{trim(settings.network_path), trim(settings.network_domain), trim(settings.network_username)};
  if (settings.storage_type != static_cast<int>(StorageType::NETWORK)) {
    // No check ran, so the time text stays empty, unlike the results made through `result`.
    return settings_smb_status({false, "idle", "SMB validation is only used for Network Location."}, target, "");
  }
  // The time is taken when the lambda is called, so it marks the end of the check, not its start.
  auto result = [&](const AuthOutcome& outcome) { return settings_smb_status(outcome, target, utc_now_iso_text()); };
  std::string password = settings.network_password;
  // An empty password beside a user name means "unchanged", so the saved one is used; with no user
  // name it stays empty.
  if (password.empty() && !target.network_username.empty()) password = settings_store_.load().network_password;
  if (target.network_path.empty()) {
    return result({false, "warning", "Enter an SMB path before testing.", {"network_path"}});
  }
  try {
    validate_smb_location(target, password, logger_);
    return result({true, "success", "Verified SMB access to " + target.network_path});
  } catch (const InvalidArgument& error) {
    // This handler must come before the general one, as handlers are tried in order. It passes the
    // message on unchanged and names the path as the field to correct.
    return result({false, "error", error.what(), {"network_path"}});
  } catch (const std::exception& error) {
    return result({false, "error", std::string("SMB validation failed: ") + error.what()});
  }
}

ordered_json SyncService::get_settings_smb_status() {
  auto database = _project_database();
  if (!database) return settings_smb_status({false, "idle", "SMB connection not verified"}, {}, "");
  return database->get_settings_smb_status();
}

void SyncService::_save_settings_smb_status(const ordered_json& status) {
  auto database = _project_database();
  if (!database) return;
  try {
    database->save_settings_smb_status(status);
  } catch (const std::exception&) {
    logger_.exception("Failed to persist settings SMB status");
  }
}

}  // namespace vyn_sync
