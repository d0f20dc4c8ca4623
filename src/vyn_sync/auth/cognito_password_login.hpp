// Password sign-in against the deployment's Cognito user pool with the SRP
// flow (the password is never sent) and, for accounts with an authenticator
// app, the software token MFA answer as a second round. No state is kept
// between rounds: the MFA session travels through the caller.
// Logs only presence, lengths and token diagnostics, never a secret.
//
// Thread-safety: stateless; a call blocks its thread for the Cognito
// exchange. Calls may run concurrently, each with its own client.
#pragma once

#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "vyn_sync/auth/cognito_identity_provider.hpp"
#include "vyn_sync/auth/cognito_tokens.hpp"
#include "vyn_sync/logging/logger.hpp"

namespace vyn_sync {

// The stable failure codes besides the AWS error codes Cognito sends
// (e.g. "NotAuthorizedException", "UserNotFoundException").
namespace login_failure {
inline constexpr const char* INVALID_INPUT = "invalid_input";
inline constexpr const char* CONFIGURATION_ERROR = "configuration_error";
inline constexpr const char* MFA_REQUIRED = "mfa_required";
inline constexpr const char* NEW_PASSWORD_REQUIRED = "new_password_required";
inline constexpr const char* MFA_SESSION_REQUIRED = "mfa_session_required";
inline constexpr const char* COGNITO_ERROR = "cognito_error";
inline constexpr const char* NETWORK_ERROR = "network_error";
inline constexpr const char* UNEXPECTED_ERROR = "unexpected_error";
inline constexpr const char* MISSING_ID_TOKEN = "missing_id_token";
// Cognito asked for a further step this client cannot answer (SMS_MFA,
// MFA_SETUP, SELECT_MFA_TYPE, ...); the detail is the challenge's name.
inline constexpr const char* UNSUPPORTED_CHALLENGE = "unsupported_challenge";
}  // namespace login_failure

// A failed sign-in: what() is the code; `detail` is for logs and diagnostics.
class CognitoPasswordLoginError : public std::runtime_error {
 public:
  explicit CognitoPasswordLoginError(std::string code, std::string detail = "");
  std::string code;
  std::string detail;
};

// The password was accepted; send `session` back with the authenticator code.
class MfaRequired : public CognitoPasswordLoginError {
 public:
  explicit MfaRequired(std::string session);
  std::string session;
};

class NewPasswordRequired : public CognitoPasswordLoginError {
 public:
  NewPasswordRequired();
};

// The result of a successful sign-in, keys in this order: "id_token",
// "access_token" and "refresh_token" (text, the last two may be empty) and
// "expires_in" (as Cognito gives it, "" when missing).
using CognitoTokenSet = nlohmann::ordered_json;

// The deployment of the API URL, or "configuration_error" with the
// selection failure as detail.
CognitoDeployment deployment_from_url(const std::string& api_url);

// First round (no `mfa_session`): SRP sign-in; raises MfaRequired when the
// account needs a code and none was given, or answers the challenge at once
// when `mfa_code` is there. Second round (with `mfa_session`): only the MFA
// answer. The password is required in both rounds. `client` absent: one is
// made for this call. Raises CognitoPasswordLoginError (or a subtype) only.
CognitoTokenSet login(const std::string& username, const std::string& password, const std::string& api_url,
                      const std::string& mfa_code = "", const std::string& mfa_session = "",
                      CognitoIdentityProvider* client = nullptr, const Logger& logger = Logger());

// RespondToAuthChallenge with "SOFTWARE_TOKEN_MFA". Empty session:
// "mfa_session_required"; empty code: MfaRequired with the same session.
CognitoTokenSet respond_to_mfa(CognitoIdentityProvider& client, const std::string& client_id,
                               const std::string& username, const std::string& session, const std::string& mfa_code,
                               const Logger& logger = Logger());

// The token set of an authentication answer; "unsupported_challenge" (with a
// warning naming it) when the answer is a further challenge instead of
// tokens, "missing_id_token" when its "AuthenticationResult" has no ID token.
CognitoTokenSet tokens_from_result(const nlohmann::json& result, const Logger& logger = Logger());

// A service error of the identity-provider client gives its AWS code (or
// "cognito_error") with its message; a failure on the client's side
// (HttpTransportError) "network_error"; a CognitoPasswordLoginError stays as
// it is; anything else "unexpected_error". Each with the failure's text.
CognitoPasswordLoginError cognito_error_from_exception(const std::exception_ptr& failure);

}  // namespace vyn_sync
