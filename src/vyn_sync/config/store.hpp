// The settings store: the non-secret settings in the YAML settings file and
// every secret (login password, SSO and password-login tokens, SMB password)
// in a credential store, so the file never holds a secret.
//
// Thread-safety: every operation may be called from any thread. Each one is a
// read-modify-write of the whole file followed by credential store calls, and
// all operations of one store are serialised by one re-entrant mutex held for
// the whole operation, so concurrent saves of different keys never lose each
// other's changes. (Operations call one another, hence re-entrant.)
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vyn_sync/config/credential_store.hpp"
#include "vyn_sync/config/paths.hpp"
#include "vyn_sync/config/settings.hpp"
#include "vyn_sync/config/settings_file.hpp"
#include "vyn_sync/config/version_policy.hpp"
#include "vyn_sync/logging/logger.hpp"

namespace vyn_sync {

inline constexpr const char* DEFAULT_SETTINGS_ORGANIZATION = "Sync Client";
inline constexpr const char* DEFAULT_SETTINGS_APPLICATION = "Sync Client";
inline constexpr const char* SSO_CREDENTIAL_SERVICE_SUFFIX = "/SSO";
inline constexpr const char* PASSWORD_AUTH_CREDENTIAL_SERVICE_SUFFIX = "/Password Auth";
inline constexpr const char* SMB_CREDENTIAL_SERVICE_SUFFIX = "/SMB Network";

inline constexpr const char* DEFAULT_ACTIVE_FILTER = "none";

// The saved SSO or password-login record. Tokens missing from the credential
// store are empty; `identity_provider` is only kept for SSO.
struct AuthRecord {
  std::string username;
  std::string api_url;
  std::string id_token;
  std::string refresh_token;
  std::string expires_at;
  std::string identity_provider;

  bool operator==(const AuthRecord&) const = default;
};

struct SelectedFilters {
  std::vector<std::string> selected_project_ids;
  std::vector<std::string> selected_vendor_ids;
  std::vector<std::string> selected_ide_config_ids;
  std::vector<std::string> selected_group_ids;
  bool sync_all_projects = false;
  std::string active_filter = DEFAULT_ACTIVE_FILTER;

  bool operator==(const SelectedFilters&) const = default;
};

// The selected filters and the version policy together.
struct HistorySyncPolicy : SelectedFilters, VersionPolicy {
  bool operator==(const HistorySyncPolicy&) const = default;
};

struct SettingsStoreOptions {
  std::string organization = DEFAULT_SETTINGS_ORGANIZATION;
  std::string application = DEFAULT_SETTINGS_APPLICATION;
  // Default: the protected credential store on the same paths and logger.
  std::shared_ptr<CredentialStore> credential_store = nullptr;
  std::optional<ServicePaths> service_paths = std::nullopt;  // default: the machine's layout
  std::optional<Logger> logger = std::nullopt;               // default: the "sync_client" logger
};

class YamlSettingsStore {
 public:
  // Opens the protected credential store when none is given; its errors (a
  // machine key that does not decrypt, an unusable database) propagate.
  explicit YamlSettingsStore(SettingsStoreOptions options = {});
  YamlSettingsStore(const YamlSettingsStore&) = delete;
  YamlSettingsStore& operator=(const YamlSettingsStore&) = delete;

  const ServicePaths& service_paths() const { return paths_; }

  // The settings; the login password comes from the credential store (a
  // plaintext password left in the file by older versions moves there once).
  SyncSettings load();
  // Writes the non-secret fields and stores the login and SMB passwords.
  void save(const SyncSettings& settings);

  std::optional<AuthRecord> load_sso_auth(const std::optional<SyncSettings>& settings = std::nullopt);
  // Throws InvalidArgument ("username is required", "api_url is required",
  // "id_token is required") before writing anything. An empty refresh token
  // keeps the one stored before. Answers the reloaded settings.
  SyncSettings save_sso_auth(const std::string& username, const std::string& api_url, const std::string& id_token,
                             const std::string& refresh_token, const std::string& expires_at = "",
                             const std::string& identity_provider = "");
  std::optional<AuthRecord> load_password_auth(const std::optional<SyncSettings>& settings = std::nullopt);
  SyncSettings save_password_auth(const std::string& username, const std::string& api_url, const std::string& id_token,
                                  const std::string& refresh_token, const std::string& expires_at = "");
  // Forgets the signed-in user and its secrets; other settings stay.
  SyncSettings clear_authentication();
  // Forgets every setting and secret but the API URL (the deployment the
  // kept history belongs to); data files stay.
  SyncSettings reset_after_logout();

  SelectedFilters load_selected_filters();
  void save_selected_filters(const std::vector<std::string>& project_ids,
                             const std::vector<std::string>& vendor_ids = {},
                             const std::vector<std::string>& ide_config_ids = {},
                             const std::vector<std::string>& group_ids = {}, bool sync_all_projects = false,
                             const std::string& active_filter = DEFAULT_ACTIVE_FILTER);
  std::vector<std::string> load_favorite_project_ids();
  void save_favorite_project_ids(const std::vector<std::string>& project_ids);
  VersionPolicy load_version_policy();
  void save_version_policy(const std::string& policy, long long last_n_versions, bool delete_older_versions = false,
                           const std::string& updated_after_time_utc = "");
  HistorySyncPolicy load_history_sync_policy();
  // The two saves above, one after the other (two file writes).
  void save_history_sync_policy(const HistorySyncPolicy& policy);

 private:
  struct AuthKind;
  AuthKind _sso_kind() const;
  AuthKind _password_auth_kind() const;

  std::string _login_password(const std::string& username, YamlValue::Mapping& data);
  std::optional<std::string> _smb_key(const std::string& domain, const std::string& username,
                                      const std::string& path) const;
  SyncSettings _save_auth(const AuthKind& kind, const std::string& username, const std::string& api_url,
                          const std::string& id_token, const std::string& refresh_token, const std::string& expires_at,
                          const std::string& identity_provider);
  std::optional<AuthRecord> _load_auth(const AuthKind& kind, const std::optional<SyncSettings>& settings);
  void _delete_tokens(const std::string& service, const std::string& api_url, const std::string& username);

  ServicePaths paths_;
  Logger logger_;
  std::shared_ptr<CredentialStore> credentials_;
  SettingsFile file_;
  std::string base_service_;
  std::recursive_mutex mutex_;
};

// The name front-end code written against the other settings backend uses.
using QtSettingsStore = YamlSettingsStore;

}  // namespace vyn_sync
