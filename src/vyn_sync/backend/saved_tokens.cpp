// The bearer token of the configured sign-in mode: the saved ID token,
// refreshed at the deployment's token endpoint shortly before it expires,
// with the new tokens saved. A failed refresh never raises: the saved token
// is used as it is and the cloud API reports it if it was really expired.
#include "vyn_sync/backend/saved_tokens.hpp"

#include <charconv>

#include "vyn_sync/auth/cognito_tokens.hpp"
#include "vyn_sync/auth/token_diagnostics.hpp"
#include "vyn_sync/backend/sync_backend.hpp"
#include "vyn_sync/config/store.hpp"
#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/time_text.hpp"

namespace vyn_sync {

namespace {

// What differs between the two sign-in modes.
struct TokenMode {
  const char* source;  // diagnostics source
  const char* word;    // auth mode word
  const char* missing_refresh_token;
  // Logged with the caught exception; the caller just gets the old token back.
  const char* refresh_failed;
  const char* refreshed;
};

const TokenMode SSO_MODE{"sso_saved", "sso", "SSO token is expired but no refresh token is stored",
                         "SSO token refresh failed", "SSO token refreshed successfully"};
const TokenMode PASSWORD_MODE{"password_saved", "password",
                              "Password auth token is expired but no refresh token is stored",
                              "Password auth token refresh failed", "Password auth token refreshed successfully"};

// Gives a non-string value as its JSON text, so the number 3600 becomes the text 3600; missing and
// null become empty. The answer must already be known to be an object.
std::string json_text(const nlohmann::json& answer, const char* key) {
  auto value = answer.find(key);
  if (value == answer.end() || value->is_null()) return "";
  return value->is_string() ? value->get<std::string>() : value->dump();
}

// Accepts 3600, 3600.0 and the text 3600 with blanks around it; 3600.5 and 3600s give nothing.
std::optional<long long> whole_seconds(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    double seconds = value.get<double>();
    if (seconds != static_cast<double>(static_cast<long long>(seconds))) return std::nullopt;
    return static_cast<long long>(seconds);
  }
  if (!value.is_string()) return std::nullopt;
  std::string text = trim(value.get<std::string>());
  long long seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars stops at the first character it cannot use, so the end must be checked to refuse
  // text such as 3600s.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return seconds;
}

}  // namespace

bool _sso_refresh_required(const std::string& expires_at, std::chrono::system_clock::time_point now) {
  std::string text = trim(expires_at);
  // Without a readable expiry no refresh is started by time; such a token stays in use unless
  // _renew_refused_token() replaces it.
  if (text.empty()) return false;
  auto expiry = parse_utc_iso_timestamp(text);
  if (!expiry) return false;
  // With a window of 300 seconds, for example, an expiry at 12:00:00 makes the refresh due from
  // 11:55:00 on.
  return now >= *expiry - std::chrono::seconds(SSO_REFRESH_WINDOW_SECONDS);
}

std::string _sso_expires_at(const nlohmann::json& expires_in, std::chrono::system_clock::time_point now) {
  auto seconds = whole_seconds(expires_in);
  // The upper bound of 3,153,600,000 seconds, 100 years of 365 days, keeps the addition to the
  // clock in range. The empty result makes _sso_refresh_required() answer false.
  if (!seconds || *seconds <= 0 || *seconds > 100LL * 365 * 24 * 3600) return "";
  return utc_iso_text(now + std::chrono::seconds(*seconds));
}

std::string SyncBackend::_resolve_auth_token(const SyncSettings& settings, TokenUse tokens) {
  std::string mode = trim(settings.auth_mode);
  if (mode != "sso" && mode != "password") return "";
  // Held from reading the record until the new tokens are saved. A second thread waiting here then
  // reads the renewed record instead of spending the same refresh token again.
  std::lock_guard serialised(token_mutex_);
  return _resolve_saved_token(settings, mode == "sso", tokens);
}

// The pause belongs to one refresh token, so a new sign-in with another one is tried at once. The
// steady clock keeps changes of the system time out of the pause. Call it with token_mutex_ held,
// as the failure fields are written under that lock.
bool SyncBackend::_refresh_failed_lately(const std::string& refresh_token) const {
  return !failed_refresh_token_.empty() && failed_refresh_token_ == refresh_token &&
         std::chrono::steady_clock::now() - failed_refresh_at_ < FAILED_REFRESH_PAUSE;
}

std::string SyncBackend::_resolve_saved_token(const SyncSettings& settings, bool sso, TokenUse tokens) {
  const TokenMode& mode = sso ? SSO_MODE : PASSWORD_MODE;
  auto record = (sso ? settings_store_.load_sso_auth(settings) : settings_store_.load_password_auth(settings))
                    .value_or(AuthRecord{});
  std::string id_token = trim(record.id_token);
  logger_.info("Authentication token diagnostics: source=%s expires_at=%s token=%s", mode.source, record.expires_at,
               token_diagnostics_text(id_token));
  // Callers that ask for the saved token stop here, before any step that could contact the token
  // endpoint.
  if (tokens == TokenUse::saved) return id_token;
  if (!_sso_refresh_required(record.expires_at, std::chrono::system_clock::now())) return id_token;
  std::string refresh_token = trim(record.refresh_token);
  if (refresh_token.empty()) {
    logger_.warning(mode.missing_refresh_token);
    return id_token;
  }
  if (_refresh_failed_lately(refresh_token)) {
    logger_.info("Token refresh failed moments ago; using the saved token until the next attempt");
    return id_token;
  }
  return _refresh_saved_token(settings, sso, id_token, refresh_token, record.identity_provider);
}

// Refreshes whatever the saved expiry and the failure pause say, since the refusal already shows
// that the token is of no use. An empty result means there is nothing new to retry with.
std::string SyncBackend::_renew_refused_token() {
  SyncSettings settings = settings_store_.load();
  std::string mode = trim(settings.auth_mode);
  if (mode != "sso" && mode != "password") return "";
  const bool sso = mode == "sso";
  std::lock_guard serialised(token_mutex_);
  auto record = (sso ? settings_store_.load_sso_auth(settings) : settings_store_.load_password_auth(settings))
                    .value_or(AuthRecord{});
  std::string id_token = trim(record.id_token);
  std::string refresh_token = trim(record.refresh_token);
  if (id_token.empty() || refresh_token.empty()) return "";
  logger_.warning("The cloud API refused the saved %s token; refreshing it once", mode);
  auto renewed = _refresh_saved_token(settings, sso, id_token, refresh_token, record.identity_provider);
  // _refresh_saved_token() hands back the old token on failure, so equality means that no new one
  // was obtained.
  return renewed == id_token ? "" : renewed;
}

// Both callers hold token_mutex_, which this needs because it writes the failure fields and the
// saved record.
std::string SyncBackend::_refresh_saved_token(const SyncSettings& settings, bool sso, const std::string& id_token,
                                              const std::string& refresh_token, const std::string& identity_provider) {
  const TokenMode& mode = sso ? SSO_MODE : PASSWORD_MODE;
  nlohmann::json answer;
  try {
    // A refresh function set in seams_ takes the place of the network request.
    answer = seams_.refresh_tokens ? seams_.refresh_tokens(settings.api_url, refresh_token)
                                   : refresh_tokens(settings.api_url, refresh_token, "", DEFAULT_TIMEOUT_SECONDS,
                                                    logger_.get() ? *logger_.get() : Logger());
    // Checked inside the try so that an answer without a usable ID token is handled as a failed
    // request and also starts the pause.
    if (!answer.is_object() || trim(json_text(answer, "id_token")).empty())
      throw TokenRefreshError("Token refresh answer has no ID token");
  } catch (const std::exception&) {
    if (logger_.get()) logger_.get()->exception(mode.refresh_failed);
    failed_refresh_token_ = refresh_token;
    failed_refresh_at_ = std::chrono::steady_clock::now();
    return id_token;
  }
  failed_refresh_token_.clear();
  std::string new_id_token = trim(json_text(answer, "id_token"));
  std::string rotated = trim(json_text(answer, "refresh_token"));
  logger_.info(
      "Authentication token refresh diagnostics: auth_mode=%s previous=%s refreshed=%s refresh_token_rotated=%s "
      "expires_in=%s",
      mode.word, token_diagnostics_text(id_token), token_diagnostics_text(new_id_token), !rotated.empty(),
      json_text(answer, "expires_in"));
  logger_.info("Authentication token refresh claim differences: auth_mode=%s changes=%s", mode.word,
               token_claim_differences(id_token, new_id_token));
  std::string expires_at =
      _sso_expires_at(answer.value("expires_in", nlohmann::json()), std::chrono::system_clock::now());
  // The endpoint may leave out the refresh token when it does not rotate it; saving the empty text
  // would leave the next refresh without one.
  std::string kept_refresh_token = rotated.empty() ? refresh_token : rotated;
  if (sso)
    settings_store_.save_sso_auth(settings.username, settings.api_url, new_id_token, kept_refresh_token, expires_at,
                                  identity_provider);
  else
    settings_store_.save_password_auth(settings.username, settings.api_url, new_id_token, kept_refresh_token,
                                       expires_at);
  logger_.info(mode.refreshed);
  return new_id_token;
}

}  // namespace vyn_sync
