// SyncService's sign-in operations: the password check (with MFA) that
// front ends run before saving, and the SSO tokens a front end hands over.
// Secrets (password, MFA code, session, tokens) are never logged.
#include <chrono>

#include "vyn_sync/auth/cognito_password_login.hpp"
#include "vyn_sync/backend/saved_tokens.hpp"
#include "vyn_sync/config/store.hpp"
#include "vyn_sync/database/sqlite_project_database.hpp"
#include "vyn_sync/service/core/project_cache_scope.hpp"
#include "vyn_sync/service/core/service_events.hpp"
#include "vyn_sync/service/core/settings_status.hpp"
#include "vyn_sync/service/core/sync_service.hpp"
#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/time_text.hpp"

namespace vyn_sync {

namespace {

using nlohmann::ordered_json;

// Expects the name and URL already trimmed. The password is taken as typed, so one made of spaces
// counts as present. The returned names serve directly as field_errors.
std::vector<std::string> missing_sign_in_fields(const std::string& username, const std::string& password,
                                                const std::string& api_url) {
  std::vector<std::string> missing;
  if (username.empty()) missing.push_back("username");
  if (password.empty()) missing.push_back("password");
  if (api_url.empty()) missing.push_back("api_url");
  return missing;
}

// A number is turned into its JSON text, so 3600 reads as "3600"; missing and null both read as
// "".
std::string token_text_of(const nlohmann::json& map, const char* key) {
  auto value = map.find(key);
  if (value == map.end() || value->is_null()) return "";
  return trim(value->is_string() ? value->get<std::string>() : value->dump());
}

}  // namespace

// Runs one login check and stores its status. The form's settings are not saved by this, but a
// successful login saves its tokens inside _verify_settings_result.
ordered_json SyncService::verify_settings(const SyncSettings& settings) {
  std::string password = settings.password;
  std::string source = "form";
  // An empty form password means the saved one is tried, so a user can test again without retyping
  // it. The source text is used for the log alone.
  if (password.empty()) {
    password = settings_store_.load().password;
    source = "saved_fallback";
  }
  logger_.info(
      "[Settings verify] Service received a login check. User: '%s'. Host: '%s'. Auth mode: '%s'. Password "
      "source: '%s'. Password present: %s. Password length: %s. MFA session present: %s. MFA code present: %s.",
      trim(settings.username), _normalized_api_url(settings.api_url), trim(settings.auth_mode), source,
      !password.empty(), utf8_length(password), !settings.mfa_session.empty(), !settings.mfa_code.empty());
  ordered_json result = _verify_settings_result(settings, password);
  logger_.info(
      "[Settings verify] Service finished the login check. User: '%s'. Host: '%s'. Result OK: %s. State: '%s'. "
      "Fields marked in error: %s. Message shown to UI: %s",
      result.value("username", ""), result.value("api_url", ""), result.value("ok", false), result.value("state", ""),
      result["field_errors"], result.value("message", ""));
  // A refused check is stored too, so the saved status describes the latest attempt and not the
  // latest success.
  _save_settings_auth_status(result);
  return result;
}

// Turns each expected refusal into a status record. An exception of any other type passes through,
// and verify_settings then stores no status.
ordered_json SyncService::_verify_settings_result(const SyncSettings& settings, const std::string& password) {
  std::string username = trim(settings.username);
  std::string api_url = _normalized_api_url(settings.api_url);
  // Every outcome carries the same trimmed name and URL, and is stamped when it is built, so the
  // time is that of the login's end and not its start.
  auto result = [&](const AuthOutcome& outcome, const std::string& mfa_session = "") {
    return settings_auth_status(outcome, username, api_url, utc_now_iso_text(), mfa_session);
  };
  std::vector<std::string> missing = missing_sign_in_fields(username, password, api_url);
  // Returns before login is called, so an incomplete form causes no sign-in attempt.
  if (!missing.empty())
    return result({false, "warning", "Enter username, password, and host before testing.", missing});
  try {
    ordered_json tokens = login(username, password, api_url, settings.mfa_code, settings.mfa_session, nullptr,
                                logger_.get() ? *logger_.get() : Logger());
    // Tokens are stored before success is reported; if storing throws, the caller gets no
    // "success" record.
    _save_password_auth_tokens(username, api_url, tokens);
    return result({true, "success", "Verified " + username + " on " + api_url});
  } catch (const MfaRequired& challenge) {
    // The session goes back to the caller, which sends it again in settings.mfa_session together
    // with the code to complete the login.
    return result({false, "mfa_required", "Enter the MFA code from your authenticator app."}, challenge.session);
  } catch (const NewPasswordRequired& refusal) {
    return result({false, "warning", refusal.detail.empty() ? "Account requires a new password." : refusal.detail});
  } catch (const CognitoPasswordLoginError& refusal) {
    // A session in the settings marks this as the MFA round. NotAuthorizedException then reads as
    // an expired session; without one it reads as a wrong email or password.
    return result(_password_login_error(refusal.code, refusal.detail, !trim(settings.mfa_session).empty()));
  }
}

void SyncService::_save_password_auth_tokens(const std::string& username, const std::string& api_url,
                                             const ordered_json& tokens) {
  std::string id_token = token_text_of(tokens, "id_token");
  // Without an id token there is no session to keep: the store stays untouched and no SIGNED_IN
  // event goes out.
  if (id_token.empty()) return;
  std::string expires_at =
      _sso_expires_at(tokens.value("expires_in", nlohmann::json("")), std::chrono::system_clock::now());
  settings_store_.save_password_auth(username, api_url, id_token, token_text_of(tokens, "refresh_token"), expires_at);
  events_.publish(service_events::SIGNED_IN, {{"user", username}});
}

// Joins two sources: the stored result of the last check, or an idle record when there is no
// database, and the session found in the settings store right now.
ordered_json SyncService::get_settings_auth_status() {
  auto database = _project_database();
  auto status = database ? database->get_settings_auth_status()
                         : settings_auth_status({false, "idle", "Authentication not verified"}, "", "", "");
  // The last check above may be old or never made; the saved session says
  // whether syncs can sign in now, and until when its token lasts.
  std::optional<AuthRecord> saved;
  bool password_saved = false;
  try {
    auto settings = settings_store_.load();
    // Set before the tokens are read, so if that read throws, a saved password still counts as a
    // session. If loading the settings throws, it stays false. SSO accounts never count as having
    // one.
    password_saved = settings.auth_mode != "sso" && !settings.username.empty() && !settings.password.empty();
    saved = settings.auth_mode == "sso" ? settings_store_.load_sso_auth(settings)
                                        : settings_store_.load_password_auth(settings);
  } catch (const std::exception& error) {
    logger_.warning("Could not read the saved session for the auth status: %s", error.what());
  }
  // A record without an id token does not count. With a saved password beside it, the session is
  // "password", signed_in is true and the expiry is "".
  bool token_saved = saved && !saved->id_token.empty();
  // "token": saved tokens, refreshed when due; "password": a saved password
  // the service signs in with when it needs to; "": neither.
  status["session"] = token_saved ? "token" : password_saved ? "password" : "";
  status["signed_in"] = token_saved || password_saved;
  status["token_expires_at"] = token_saved ? saved->expires_at : "";
  return status;
}

// A failed write is logged and goes no further, so the sign-in that produced the status still
// returns its answer. Without a database nothing is stored.
void SyncService::_save_settings_auth_status(const ordered_json& status) {
  auto database = _project_database();
  if (!database) return;
  try {
    database->save_settings_auth_status(status);
    logger_.info(
        "[Settings verify] Saved the latest auth status. User: '%s'. Host: '%s'. Result OK: %s. State: '%s'. "
        "Verified at: %s.",
        status.value("username", ""), _normalized_api_url(status.value("api_url", "")), status.value("ok", false),
        status.value("state", ""), status.value("verified_at", ""));
  } catch (const std::exception&) {
    logger_.exception("Failed to persist settings auth status");
  }
}

// Takes the tokens as handed over, without a login of its own, then applies the settings that come
// with them.
SyncSettings SyncService::save_sso_auth(const nlohmann::json& auth) {
  std::string expires_at = token_text_of(auth, "expires_at");
  // An expiry given by the caller wins. Otherwise it is worked out from expires_in and the current
  // time, with null passed on when that is absent too.
  if (expires_at.empty()) {
    auto expires_in = auth.find("expires_in");
    expires_at =
        _sso_expires_at(expires_in == auth.end() ? nlohmann::json() : *expires_in, std::chrono::system_clock::now());
  }
  // Must be read before save_sso_auth, which updates the store; afterwards the old URL could not
  // be compared with the new one.
  SyncSettings current = settings_store_.load();
  SyncSettings saved = settings_store_.save_sso_auth(
      token_text_of(auth, "username"), token_text_of(auth, "api_url"), token_text_of(auth, "id_token"),
      token_text_of(auth, "refresh_token"), expires_at, token_text_of(auth, "identity_provider"));
  if (_api_url_changed(current, saved)) _handle_deployment_switch(current, saved);
  // The check time is left empty because no login check ran here.
  _save_settings_auth_status(settings_auth_status({true, "success", "Connected " + saved.username + " with SSO"},
                                                  saved.username, saved.api_url, ""));
  SyncSettings applied = update_from_settings(saved);
  // Published after the settings are applied, so a listener that reacts at once finds the service
  // already using the new account.
  events_.publish(service_events::SIGNED_IN, {{"user", saved.username}});
  return applied;
}

}  // namespace vyn_sync
