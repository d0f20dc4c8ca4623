/*
 * Maps settings, sign-in records and history choices onto keys of one YAML mapping, and secrets
 * onto entries of a credential store. A save reads the whole mapping, replaces its own keys and
 * writes it back, which is how keys of other operations survive. Secrets are filed under names
 * built from the username, API URL or SMB fields, so the code must know those values before it can
 * find or delete a secret. Saves write the file before the credentials, while signing out deletes
 * secrets first, because the file holds the values that name them. The operations that answer
 * settings end by calling load() under the same lock.
 */
#include "vyn_sync/config/store.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "vyn_sync/config/api_endpoints.hpp"
#include "vyn_sync/config/protected_credentials.hpp"
#include "vyn_sync/config/settings_values.hpp"
#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

using Mapping = YamlValue::Mapping;
using Clock = std::chrono::steady_clock;

constexpr const char* AUTH_MODE_SSO = "sso";
constexpr const char* AUTH_MODE_PASSWORD = "password";
constexpr const char* KEY_SEPARATOR = "|";
constexpr const char* ID_TOKEN_NAME = "id_token";
constexpr const char* REFRESH_TOKEN_NAME = "refresh_token";

// The keys that describe the signed-in user; clear_authentication removes them.
const char* const AUTHENTICATION_KEYS[] = {
    "username", "auth_mode", "sso_expires_at", "sso_identity_provider", "password_auth_expires_at", "password"};

// Builds the entry name shared by saving, loading and deleting tokens; a change here would orphan
// tokens already stored. For example "host/api/" and " ann " with "id_token" give
// "host/api|ann|id_token", so a trailing slash or stray blanks still reach the same entry.
std::string token_key(const std::string& api_url, const std::string& username, const char* token_name) {
  return trim_trailing_slashes(api_url) + KEY_SEPARATOR + trim(username) + KEY_SEPARATOR + token_name;
}

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The comparison is exact and case-sensitive after trimming: " last_n " becomes "last_n", while
// "Last_N" becomes "all". It runs on load as well as on save, so a hand-edited file cannot bring
// in an unknown policy.
std::string normalized_version_policy(const std::string& policy) {
  auto trimmed = trim(policy);
  for (const char* known : {VERSION_POLICY_ALL, VERSION_POLICY_LAST_N, VERSION_POLICY_UPDATED_AFTER_TIME}) {
    if (trimmed == known) return trimmed;
  }
  return VERSION_POLICY_ALL;
}

std::string active_filter_or_default(const std::string& filter) {
  return filter.empty() ? DEFAULT_ACTIVE_FILTER : filter;
}

// An integer setting; a value outside the range of the field reads as the default.
int read_int_setting(const Mapping& data, const std::string& key, int default_value) {
  // Read as long long first, so that a value such as 3000000000 can be compared with the int
  // limits before the cast instead of being changed by it.
  auto value = read_integer(data, key, default_value);
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return default_value;
  return static_cast<int>(value);
}

std::shared_ptr<CredentialStore> protected_store(const ServicePaths& paths, const Logger& logger) {
  return std::make_shared<ProtectedCredentialStore>(
      ProtectedCredentialStoreOptions{.service_paths = paths, .logger = logger});
}

}  // namespace

// What tells the SSO and the password-login records apart.
struct YamlSettingsStore::AuthKind {
  // Service name in the credential store that holds both the id token and the refresh token of
  // this kind.
  std::string service;
  const char* auth_mode;
  // Each kind has its own expiry key, so saving one kind leaves the expiry of the other in the
  // file.
  const char* expires_key;
  const char* identity_provider_key;  // null: not kept
  // Set for SSO, where the load() after a save skips _login_password and would leave an old
  // plaintext password in the file. A password-login save leaves the key alone so that load() can
  // move the password to the credential store.
  bool removes_plaintext_password;
};

// Members are initialised in the order the class declares them, and credentials_ and file_ use
// paths_ and logger_, so those two must stay declared first. The protected store is opened only
// when the options bring no store. base_service_ prefixes the service name of every secret, so a
// different organization or application looks under other names and does not find the secrets
// saved before.
YamlSettingsStore::YamlSettingsStore(SettingsStoreOptions options)
    : paths_(options.service_paths.value_or(ServicePaths::default_paths())),
      logger_(options.logger.value_or(Logger())),
      credentials_(options.credential_store ? options.credential_store : protected_store(paths_, logger_)),
      file_(paths_.config_path(), logger_),
      base_service_(options.organization + "/" + options.application) {}

// Names the SMB password by its three trimmed fields: "CORP", "ann" and "share" give
// "CORP|ann|share". One filled field is enough for a key, so "||share" is valid. Editing any of
// the three fields points to a different entry, and the password saved under the old one is no
// longer found.
std::optional<std::string> YamlSettingsStore::_smb_key(const std::string& domain, const std::string& username,
                                                       const std::string& path) const {
  auto key = trim(domain) + KEY_SEPARATOR + trim(username) + KEY_SEPARATOR + trim(path);
  if (key == std::string(KEY_SEPARATOR) + KEY_SEPARATOR) return std::nullopt;  // separators only: never used
  return key;
}

std::string YamlSettingsStore::_login_password(const std::string& username, Mapping& data) {
  // Without a username there is no entry name to file a password under, so a plaintext password
  // stays in the file until a username is known.
  if (username.empty()) return "";
  auto stored = credentials_->get_password(base_service_, username);
  // A stored password wins over one in the file, so a leftover plaintext value cannot replace a
  // newer login password.
  if (!stored.empty()) return stored;
  auto plaintext = read_text(data, "password");
  if (plaintext.empty()) return "";
  // A password left in the file by an older version moves to the credential store once.
  credentials_->set_password(base_service_, username, plaintext);
  // Erased only after the credential store has taken the password: if set_password throws, the
  // file still holds it. `data` is the caller's mapping, so load() goes on with the same content
  // that was written.
  data.erase("password");
  file_.write(data);
  return plaintext;
}

// Reading can also write: _login_password may rewrite the file and add a credential, so load() can
// throw the errors of a save. That is also why it holds the mutex for its whole length.
SyncSettings YamlSettingsStore::load() {
  std::lock_guard lock(mutex_);
  auto data = file_.read();
  SyncSettings settings;
  settings.username = trim(read_text(data, "username"));
  settings.auth_mode = trim(read_text(data, "auth_mode"));
  // In SSO mode the login password is not looked up at all and stays empty. The mode has to be
  // read before this line.
  settings.password = settings.auth_mode == AUTH_MODE_SSO ? "" : _login_password(settings.username, data);
  settings.api_url = resolve_sync_api_url(read_text(data, "api_url"));
  settings.storage_type = read_int_setting(data, "storage_type", static_cast<int>(StorageType::LOCAL));
  settings.local_path = read_text(data, "local_path");
  settings.network_path = read_text(data, "network_path");
  settings.network_domain = read_text(data, "network_domain");
  settings.network_username = read_text(data, "network_username");
  settings.cloud_site = read_text(data, "cloud_site");
  settings.cloud_library = read_text(data, "cloud_library");
  settings.sync_interval = read_int_setting(data, "sync_interval", DEFAULT_SYNC_INTERVAL_MINUTES);
  // Negative limits are raised to 0 here and again in save(), so neither a hand-edited file nor a
  // caller can bring in a negative value.
  settings.bandwidth_limit_kib_per_second = std::max(0, read_int_setting(data, "bandwidth_limit_kib_per_second", 0));
  // With all three SMB fields blank there is no key, and network_password keeps its initial value.
  if (auto key = _smb_key(settings.network_domain, settings.network_username, settings.network_path)) {
    settings.network_password = credentials_->get_password(base_service_ + SMB_CREDENTIAL_SERVICE_SUFFIX, *key);
  }
  return settings;
}

void YamlSettingsStore::save(const SyncSettings& settings) {
  std::lock_guard lock(mutex_);
  auto started = Clock::now();
  // Starting from the current file rather than an empty mapping keeps the keys not set below, such
  // as the history choices and the token expiry times.
  auto data = file_.read();
  data["username"] = YamlValue::text(settings.username);
  data["api_url"] = YamlValue::text(settings.api_url);
  data["storage_type"] = YamlValue::integer(settings.storage_type);
  data["local_path"] = YamlValue::text(settings.local_path);
  data["network_path"] = YamlValue::text(settings.network_path);
  data["network_domain"] = YamlValue::text(settings.network_domain);
  data["network_username"] = YamlValue::text(settings.network_username);
  data["cloud_site"] = YamlValue::text(settings.cloud_site);
  data["cloud_library"] = YamlValue::text(settings.cloud_library);
  data["sync_interval"] = YamlValue::integer(settings.sync_interval);
  data["bandwidth_limit_kib_per_second"] = YamlValue::integer(std::max(0, settings.bandwidth_limit_kib_per_second));
  // The order decides the mode: SSO wins even if a password is also present, then a non-empty
  // password means "password", then the given mode is kept as it is. With neither a mode nor a
  // password, the auth_mode already in the file stays.
  if (settings.auth_mode == AUTH_MODE_SSO) {
    data["auth_mode"] = YamlValue::text(AUTH_MODE_SSO);
  } else if (!settings.password.empty()) {
    data["auth_mode"] = YamlValue::text(AUTH_MODE_PASSWORD);
  } else if (!settings.auth_mode.empty()) {
    data["auth_mode"] = YamlValue::text(settings.auth_mode);
  }
  data.erase("password");
  auto file_started = Clock::now();
  // Written before the credentials are touched: if this throws, the stored passwords are
  // unchanged.
  file_.write(data);
  double file_ms = milliseconds_since(file_started);

  auto credentials_started = Clock::now();
  if (!settings.username.empty()) credentials_->set_password(base_service_, settings.username, settings.password);
  auto smb_key = _smb_key(settings.network_domain, settings.network_username, settings.network_path);
  // An empty network password leaves the stored one in place, so saving other fields with this one
  // blank does not lose it.
  if (!settings.network_password.empty() && smb_key) {
    credentials_->set_password(base_service_ + SMB_CREDENTIAL_SERVICE_SUFFIX, *smb_key, settings.network_password);
  }
  // The timings start after the mutex is taken, so waiting for another operation does not show.
  // The total also covers reading the file and filling the mapping.
  logger_.info("Settings save diagnostics: yaml.sync=%.1f ms credentials=%.1f ms total=%.1f ms", file_ms,
               milliseconds_since(credentials_started), milliseconds_since(started));
}

// Shared by both kinds of sign-in; `kind` chooses the service, the mode and the file keys. The
// inputs are cleaned and checked before the lock and before the first write, so a rejected call
// changes nothing.
SyncSettings YamlSettingsStore::_save_auth(const AuthKind& kind, const std::string& username,
                                           const std::string& api_url, const std::string& id_token,
                                           const std::string& refresh_token, const std::string& expires_at,
                                           const std::string& identity_provider) {
  auto clean_username = trim(username);
  auto clean_api_url = trim_trailing_slashes(api_url);
  auto clean_id_token = trim(id_token);
  auto clean_refresh_token = trim(refresh_token);
  if (clean_username.empty()) throw InvalidArgument("username is required");
  if (clean_api_url.empty()) throw InvalidArgument("api_url is required");
  if (clean_id_token.empty()) throw InvalidArgument("id_token is required");

  std::lock_guard lock(mutex_);
  auto data = file_.read();
  data["username"] = YamlValue::text(clean_username);
  data["api_url"] = YamlValue::text(clean_api_url);
  data["auth_mode"] = YamlValue::text(kind.auth_mode);
  data[kind.expires_key] = YamlValue::text(expires_at);
  if (kind.identity_provider_key) data[kind.identity_provider_key] = YamlValue::text(identity_provider);
  if (kind.removes_plaintext_password) data.erase("password");
  file_.write(data);

  // Uses the same cleaned username and URL that were just written to the file, since a later load
  // builds the token name from the file's values.
  credentials_->set_password(kind.service, token_key(clean_api_url, clean_username, ID_TOKEN_NAME), clean_id_token);
  if (!clean_refresh_token.empty()) {
    credentials_->set_password(kind.service, token_key(clean_api_url, clean_username, REFRESH_TOKEN_NAME),
                               clean_refresh_token);
  }
  // Re-enters the mutex held here, which works because it is recursive. For a password login this
  // call also moves a plaintext password out of the file.
  return load();
}

// Given settings replace load() as the source of username and API URL, but the expiry and identity
// provider still come from the file. An empty result means the username or URL is missing; a
// record with empty tokens is still returned, so callers must check the tokens themselves.
std::optional<AuthRecord> YamlSettingsStore::_load_auth(const AuthKind& kind,
                                                        const std::optional<SyncSettings>& settings) {
  std::lock_guard lock(mutex_);
  auto current = settings ? *settings : load();
  AuthRecord record;
  record.username = trim(current.username);
  record.api_url = trim_trailing_slashes(current.api_url);
  if (record.username.empty() || record.api_url.empty()) return std::nullopt;
  record.id_token = credentials_->get_password(kind.service, token_key(record.api_url, record.username, ID_TOKEN_NAME));
  record.refresh_token =
      credentials_->get_password(kind.service, token_key(record.api_url, record.username, REFRESH_TOKEN_NAME));
  auto data = file_.read();
  record.expires_at = read_text(data, kind.expires_key);
  if (kind.identity_provider_key) record.identity_provider = read_text(data, kind.identity_provider_key);
  return record;
}

// Supplies the file keys and service of an SSO sign-in. The keys named here must also be listed in
// AUTHENTICATION_KEYS, or clear_authentication would leave them behind.
YamlSettingsStore::AuthKind YamlSettingsStore::_sso_kind() const {
  return {base_service_ + SSO_CREDENTIAL_SERVICE_SUFFIX, AUTH_MODE_SSO, "sso_expires_at", "sso_identity_provider",
          true};
}

// The null identity provider key makes _save_auth and _load_auth skip that field.
YamlSettingsStore::AuthKind YamlSettingsStore::_password_auth_kind() const {
  return {base_service_ + PASSWORD_AUTH_CREDENTIAL_SERVICE_SUFFIX, AUTH_MODE_PASSWORD, "password_auth_expires_at",
          nullptr, false};
}

std::optional<AuthRecord> YamlSettingsStore::load_sso_auth(const std::optional<SyncSettings>& settings) {
  return _load_auth(_sso_kind(), settings);
}

SyncSettings YamlSettingsStore::save_sso_auth(const std::string& username, const std::string& api_url,
                                              const std::string& id_token, const std::string& refresh_token,
                                              const std::string& expires_at, const std::string& identity_provider) {
  return _save_auth(_sso_kind(), username, api_url, id_token, refresh_token, expires_at, identity_provider);
}

std::optional<AuthRecord> YamlSettingsStore::load_password_auth(const std::optional<SyncSettings>& settings) {
  return _load_auth(_password_auth_kind(), settings);
}

SyncSettings YamlSettingsStore::save_password_auth(const std::string& username, const std::string& api_url,
                                                   const std::string& id_token, const std::string& refresh_token,
                                                   const std::string& expires_at) {
  // The empty identity provider is a filler: this kind has no key for it, so it is not written.
  return _save_auth(_password_auth_kind(), username, api_url, id_token, refresh_token, expires_at, "");
}

void YamlSettingsStore::_delete_tokens(const std::string& service, const std::string& api_url,
                                       const std::string& username) {
  credentials_->delete_password(service, token_key(api_url, username, ID_TOKEN_NAME));
  credentials_->delete_password(service, token_key(api_url, username, REFRESH_TOKEN_NAME));
}

SyncSettings YamlSettingsStore::clear_authentication() {
  std::lock_guard lock(mutex_);
  // Loaded first because the username and URL name the secrets to delete, and the username is
  // erased from the file below. Outside SSO mode this load may move a plaintext password into the
  // credential store, where the next delete removes it.
  auto settings = load();
  auto username = trim(settings.username);
  auto api_url = trim_trailing_slashes(settings.api_url);
  if (!username.empty()) credentials_->delete_password(base_service_, username);
  // Tokens of both kinds are deleted whatever the current auth_mode is, since the same user may
  // have signed in both ways.
  _delete_tokens(_sso_kind().service, api_url, username);
  _delete_tokens(_password_auth_kind().service, api_url, username);
  auto data = file_.read();
  for (const char* key : AUTHENTICATION_KEYS) data.erase(key);
  file_.write(data);
  return load();
}

SyncSettings YamlSettingsStore::reset_after_logout() {
  std::lock_guard lock(mutex_);
  // Taken before anything is removed: the SMB fields name the password to delete, and the rewrite
  // at the end drops them from the file.
  auto settings = load();
  clear_authentication();
  if (auto key = _smb_key(settings.network_domain, settings.network_username, settings.network_path)) {
    credentials_->delete_password(base_service_ + SMB_CREDENTIAL_SERVICE_SUFFIX, *key);
  }
  // The deployment stays: the history that sign-out keeps belongs to it, and
  // a file without it would read as the production deployment, whose next
  // scope check would clear that history as another deployment's.
  YamlValue::Mapping kept;
  // clear_authentication leaves api_url in the file, so it can still be read here. The raw text is
  // checked before resolving, so a file with no URL stays without one instead of gaining a
  // resolved value.
  if (std::string api_url = trim(read_text(file_.read(), "api_url")); !api_url.empty()) {
    kept["api_url"] = YamlValue::text(resolve_sync_api_url(api_url));
  }
  // `kept` starts empty and is not merged with the file, so this write drops the other keys,
  // including favorites, filters and the version policy.
  file_.write(kept);
  return load();
}

SelectedFilters YamlSettingsStore::load_selected_filters() {
  std::lock_guard lock(mutex_);
  auto data = file_.read();
  SelectedFilters filters;
  filters.selected_project_ids = read_id_list(data, "history_selected_project_ids");
  filters.selected_vendor_ids = read_id_list(data, "history_selected_vendor_ids");
  filters.selected_ide_config_ids = read_id_list(data, "history_selected_ide_config_ids");
  filters.selected_group_ids = read_id_list(data, "history_selected_group_ids");
  filters.sync_all_projects = read_truth(data, "history_sync_all_projects", false);
  // Not trimmed here, unlike in save_selected_filters, so a hand-edited filter keeps its blanks;
  // only empty text becomes the default.
  filters.active_filter = active_filter_or_default(read_text(data, "history_active_filter"));
  return filters;
}

void YamlSettingsStore::save_selected_filters(const std::vector<std::string>& project_ids,
                                              const std::vector<std::string>& vendor_ids,
                                              const std::vector<std::string>& ide_config_ids,
                                              const std::vector<std::string>& group_ids, bool sync_all_projects,
                                              const std::string& active_filter) {
  // Replaces all six filter keys rather than merging them: a caller that passes only project ids
  // also empties the vendor, IDE config and group lists, turns sync_all_projects off and resets
  // the filter to "none".
  std::lock_guard lock(mutex_);
  auto data = file_.read();
  data["history_selected_project_ids"] = text_list_value(clean_id_list(project_ids));
  data["history_selected_vendor_ids"] = text_list_value(clean_id_list(vendor_ids));
  data["history_selected_ide_config_ids"] = text_list_value(clean_id_list(ide_config_ids));
  data["history_selected_group_ids"] = text_list_value(clean_id_list(group_ids));
  data["history_sync_all_projects"] = YamlValue::boolean(sync_all_projects);
  data["history_active_filter"] = YamlValue::text(active_filter_or_default(trim(active_filter)));
  file_.write(data);
}

std::vector<std::string> YamlSettingsStore::load_favorite_project_ids() {
  std::lock_guard lock(mutex_);
  return read_id_list(file_.read(), "history_favorite_project_ids");
}

void YamlSettingsStore::save_favorite_project_ids(const std::vector<std::string>& project_ids) {
  std::lock_guard lock(mutex_);
  auto data = file_.read();
  // Favorites have a key of their own, so saving the filters does not change them.
  data["history_favorite_project_ids"] = text_list_value(clean_id_list(project_ids));
  file_.write(data);
}

VersionPolicy YamlSettingsStore::load_version_policy() {
  std::lock_guard lock(mutex_);
  auto data = file_.read();
  VersionPolicy policy;
  policy.version_policy = normalized_version_policy(read_text(data, "history_version_policy"));
  // A missing or unusable value gives 3, while 0 or -5 gives 1. The count stays a long long and so
  // does not go through the int range check of read_int_setting.
  policy.last_n_versions = std::max(1LL, read_integer(data, "history_last_n_versions", DEFAULT_LAST_N_VERSIONS));
  policy.delete_older_versions = read_truth(data, "history_delete_older_versions", false);
  policy.updated_after_time_utc = read_text(data, "history_updated_after_time_utc");
  return policy;
}

void YamlSettingsStore::save_version_policy(const std::string& policy, long long last_n_versions,
                                            bool delete_older_versions, const std::string& updated_after_time_utc) {
  std::lock_guard lock(mutex_);
  auto data = file_.read();
  data["history_version_policy"] = YamlValue::text(normalized_version_policy(policy));
  // Applies the same lower bound as loading, so the file holds the count a later load will report.
  data["history_last_n_versions"] = YamlValue::integer(std::max(1LL, last_n_versions));
  data["history_delete_older_versions"] = YamlValue::boolean(delete_older_versions);
  data["history_updated_after_time_utc"] = YamlValue::text(trim(updated_after_time_utc));
  file_.write(data);
}

HistorySyncPolicy YamlSettingsStore::load_history_sync_policy() {
  // Held across both loads, so no save through this store can fall between them and mix old
  // filters with a new version policy. The casts assign the two base parts of the record
  // separately.
  std::lock_guard lock(mutex_);
  HistorySyncPolicy policy;
  static_cast<SelectedFilters&>(policy) = load_selected_filters();
  static_cast<VersionPolicy&>(policy) = load_version_policy();
  return policy;
}

void YamlSettingsStore::save_history_sync_policy(const HistorySyncPolicy& policy) {
  // Keeps other operations of this store from seeing the state between the two writes. If the
  // second write throws, the new filters are already on disk beside the old version policy.
  std::lock_guard lock(mutex_);
  save_selected_filters(policy.selected_project_ids, policy.selected_vendor_ids, policy.selected_ide_config_ids,
                        policy.selected_group_ids, policy.sync_all_projects, policy.active_filter);
  save_version_policy(policy.version_policy, policy.last_n_versions, policy.delete_older_versions,
                      policy.updated_after_time_utc);
}

}  // namespace vyn_sync
