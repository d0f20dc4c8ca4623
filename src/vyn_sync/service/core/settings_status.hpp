// The records a settings check leaves for front ends: the sign-in status
// (SettingsAuthStatus) and the SMB status (SettingsSmbStatus), with their
// keys in the order front ends and the project database expect.
// Thread-safe: pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vyn_sync {

// An API URL as deployments are compared: trimmed, trailing "/" removed.
std::string _normalized_api_url(const std::string& api_url);

struct AuthOutcome {
  bool ok = false;
  std::string state;
  std::string message;
  std::vector<std::string> field_errors{};
};

// "ok", "state", "username", "api_url", "message", "field_errors", then
// "mfa_session" (only when given) and "verified_at".
nlohmann::ordered_json settings_auth_status(const AuthOutcome& outcome, const std::string& username,
                                            const std::string& api_url, const std::string& verified_at,
                                            const std::string& mfa_session = "");

// What a refused password sign-in tells the user, by its code: a wrong
// e-mail or password, an unreachable host, a wrong or expired MFA code, a
// used-up MFA session (a refusal in the `mfa_round`, where no password is
// checked), a sign-in step this client cannot answer (`detail` names it), or
// the generic message.
AuthOutcome _password_login_error(const std::string& code, const std::string& detail = "", bool mfa_round = false);

struct SmbTarget {
  std::string network_path;
  std::string network_domain;
  std::string network_username;
};

// "ok", "state", "network_path", "network_domain", "network_username",
// "message", "field_errors", "verified_at".
nlohmann::ordered_json settings_smb_status(const AuthOutcome& outcome, const SmbTarget& target,
                                           const std::string& verified_at);

}  // namespace vyn_sync
