/*
 * Turns the outcome of a settings check into the status record that front ends show. A refused
 * sign-in first goes through _password_login_error, which maps its code to an AuthOutcome with a
 * state, a message and the form fields to mark. settings_auth_status or settings_smb_status then
 * joins an outcome with the account or storage it concerns. The caller supplies the check time,
 * and nothing is kept between calls.
 */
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
  // The key is left out, not written empty, when there is no session to continue.
  if (!mfa_session.empty()) status["mfa_session"] = mfa_session;
  // Added last on purpose: ordered_json appends new keys, so moving this into the list above would
  // put it before "mfa_session".
  status["verified_at"] = verified_at;
  return status;
}

namespace {

// What the user can do about a sign-in step this client cannot answer.
std::string unsupported_challenge_message(const std::string& challenge) {
  // Three known steps get their own advice; any other falls through to the general text, which
  // names the step or says "(unnamed)".
  if (challenge == "SMS_MFA")
    return "This account signs in with a code sent by text message (SMS_MFA), which the sync client does not "
           "support. Set up an authenticator app for the account, or sign in with SSO.";
  if (challenge == "MFA_SETUP")
    return "This account must set up MFA before it can sign in (MFA_SETUP). Set up an authenticator app for the "
           "account in the web app, then sign in here again.";
  if (challenge == "SELECT_MFA_TYPE")
    return "This account asks to choose an MFA method (SELECT_MFA_TYPE). Make the authenticator app the "
           "account's preferred MFA method in the web app, then sign in here again.";
  return "Cognito asked for the sign-in step " + (challenge.empty() ? std::string("(unnamed)") : challenge) +
         ", which the sync client does not support. Sign in with SSO, or ask your administrator to check the "
         "account's sign-in settings.";
}

}  // namespace

// The first matching code returns, so order matters: NotAuthorizedException is tested twice, and
// the test for the MFA round must come before the general one. The third member of each result
// lists the fields to mark.
AuthOutcome _password_login_error(const std::string& code, const std::string& detail, bool mfa_round) {
  if (code == "CodeMismatchException")
    return {false,
            "error",
            "The MFA code was not accepted. Enter the current code from your authenticator app.",
            {"mfa_code"}};
  if (code == "ExpiredCodeException")
    return {
        false, "error", "The MFA code has expired. Enter the current code from your authenticator app.", {"mfa_code"}};
  // The MFA round checks the session and the code only: a refusal there is
  // not about the password.
  if (mfa_round && code == "NotAuthorizedException")
    return {false,
            "error",
            "The sign-in session has expired. Sign in again with your password and a new MFA code.",
            {"mfa_code"}};
  // No field is marked, since nothing the user typed is at fault; the state is "warning" for the
  // same reason.
  if (code == "unsupported_challenge") return {false, "warning", unsupported_challenge_message(detail)};
  // NotAuthorizedException gets here only outside the MFA round. An unknown user and a wrong
  // password share one message, so the answer does not reveal whether the account exists.
  if (code == "UserNotFoundException" || code == "NotAuthorizedException") {
    return {false, "error", "Incorrect email or password. Try again or use SSO.", {"username", "password"}};
  }
  if (code == "network_error") {
    return {false, "error", "Could not reach the configured host. Check the Host field.", {"api_url"}};
  }
  // Any other code could come from any input, so all three fields are marked.
  return {
      false, "error", "Could not sign in. Check your email, password, and host.", {"username", "password", "api_url"}};
}

nlohmann::ordered_json settings_smb_status(const AuthOutcome& outcome, const SmbTarget& target,
                                           const std::string& verified_at) {
  // SmbTarget has no password member, so the record shows the path, domain and user alone.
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
