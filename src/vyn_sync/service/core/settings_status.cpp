#include "vyn_sync/service/core/settings_status.hpp"

#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

std::string _normalized_api_url(const std::string& api_url) { return trim_trailing_slashes(api_url); }

nlohmann::ordered_json settings_auth_status(const AuthOutcome& outcome, const std::string& username,
                                            const std::string& api_url, const std::string& verified_at,
                                            const std::string& mfa_session) {
  nlohmann::ordered_json status{{"ok", outcome.ok},           {"state", outcome.state},
                                {"username", username},       {"api_url", api_url},
                                {"message", outcome.message}, {"field_errors", outcome.field_errors}};
  if (!mfa_session.empty()) status["mfa_session"] = mfa_session;
  status["verified_at"] = verified_at;
  return status;
}

AuthOutcome _password_login_error(const std::string& code) {
  if (code == "UserNotFoundException" || code == "NotAuthorizedException") {
    return {false, "error", "Incorrect email or password. Try again or use SSO.", {"username", "password"}};
  }
  if (code == "network_error") {
    return {false, "error", "Could not reach the configured host. Check the Host field.", {"api_url"}};
  }
  return {
      false, "error", "Could not sign in. Check your email, password, and host.", {"username", "password", "api_url"}};
}

nlohmann::ordered_json settings_smb_status(const AuthOutcome& outcome, const SmbTarget& target,
                                           const std::string& verified_at) {
  return {{"ok", outcome.ok},
          {"state", outcome.state},
          {"network_path", target.network_path},
          {"network_domain", target.network_domain},
          {"network_username", target.network_username},
          {"message", outcome.message},
          {"field_errors", outcome.field_errors},
          {"verified_at", verified_at}};
}

}  // namespace vyn_sync
