/*
 * Turns a username, password and API URL into a Cognito token set, or into a
 * CognitoPasswordLoginError whose code the caller can act on. login resolves the deployment first,
 * then takes one of two paths: without an MFA session it runs the SRP exchange, with one it sends
 * just the authenticator code. Both paths end in tokens_from_result, which refuses answers that
 * bring no ID token. Failures of the exchange pass through cognito_error_from_exception, so AWS,
 * network and other errors share one type.
 */
#include "vyn_sync/auth/cognito_password_login.hpp"

#include <memory>

#include "vyn_sync/auth/cognito_srp_auth.hpp"
#include "vyn_sync/auth/token_diagnostics.hpp"
#include "vyn_sync/http/http_transport_error.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

// The base class copies code_ before the member takes it by move, since bases are initialised
// first; what() and code therefore hold the same text.
CognitoPasswordLoginError::CognitoPasswordLoginError(std::string code_, std::string detail_)
    : std::runtime_error(code_), code(std::move(code_)), detail(std::move(detail_)) {}

MfaRequired::MfaRequired(std::string session_)
    : CognitoPasswordLoginError(login_failure::MFA_REQUIRED), session(std::move(session_)) {}

NewPasswordRequired::NewPasswordRequired()
    : CognitoPasswordLoginError(login_failure::NEW_PASSWORD_REQUIRED,
                                "Account requires a new password before login can continue.") {}

namespace {

// What one sign-in is about, for its log lines.
struct LoginContext {
  std::string username;
  std::string api_url;
  CognitoDeployment deployment;
  bool password_present;
  const Logger& logger;
};

// Missing and null both become "", so callers need a single emptiness check. Strings come back
// without quotes, other values as their JSON text: the number 3600 gives "3600".
std::string text_or_empty(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return "";
  return found->is_string() ? found->get<std::string>() : found->dump();
}

nlohmann::json software_token_mfa_request(const std::string& client_id, const std::string& username,
                                          const std::string& session, const std::string& mfa_code) {
  return {{"ClientId", client_id},
          {"ChallengeName", "SOFTWARE_TOKEN_MFA"},
          {"Session", session},
          {"ChallengeResponses", {{"USERNAME", username}, {"SOFTWARE_TOKEN_MFA_CODE", mfa_code}}}};
}

// An answer that asks for another step instead of giving tokens: the step
// is named, since "no ID token" would leave the user nothing to act on.
void refuse_further_challenge(const nlohmann::json& answer, const Logger& logger) {
  // Tokens win: an answer with an AuthenticationResult passes even if it also names a challenge.
  // An answer with neither passes too and ends as MISSING_ID_TOKEN in tokens_from_result.
  if (!answer.is_object() || answer.contains("AuthenticationResult")) return;
  auto challenge = text_or_empty(answer, "ChallengeName");
  if (challenge.empty()) return;
  logger.warning(
      "[Login attempt] Cognito asked for the sign-in step '%s', which this client does not support; the sign-in "
      "stops without tokens.",
      challenge);
  throw CognitoPasswordLoginError(login_failure::UNSUPPORTED_CHALLENGE, challenge);
}

// The password exchange; an MFA challenge is answered at once when the code
// came with it.
nlohmann::json first_round(const LoginContext& context, const std::string& password, const std::string& mfa_code,
                           CognitoIdentityProvider& client) {
  const auto& deployment = context.deployment;
  CognitoSrpAuthenticator authenticator(context.username, password, deployment.user_pool_id, deployment.app_client_id,
                                        client);
  auto outcome = authenticator.authenticate_user();
  if (outcome.kind == SrpAuthOutcome::Kind::new_password_required) throw NewPasswordRequired();
  if (outcome.kind == SrpAuthOutcome::Kind::authenticated) return outcome.answer;

  // Just the software token MFA case is left at this point, so the Session read here belongs to
  // that challenge.
  auto session = text_or_empty(outcome.answer, "Session");
  if (mfa_code.empty()) {
    context.logger.info(
        "[Login attempt] Cognito accepted the password for user '%s' on '%s' but now requires MFA. Deployment: "
        "'%s'. User pool: '%s'. MFA session present: %s.",
        context.username, context.api_url, deployment.name, deployment.user_pool_id, !session.empty());
    // Thrown as a subtype so that the session reaches the caller, who passes it back to login as
    // mfa_session together with the code.
    throw MfaRequired(session);
  }
  context.logger.info(
      "[Login attempt] Cognito returned an immediate MFA challenge for user '%s' on '%s', and the app is "
      "responding with an MFA code. Deployment: '%s'. User pool: '%s'.",
      context.username, context.api_url, deployment.name, deployment.user_pool_id);
  return client.respond_to_auth_challenge(
      software_token_mfa_request(deployment.app_client_id, context.username, session, mfa_code));
}

nlohmann::json first_round_or_rejection(const LoginContext& context, const std::string& password,
                                        const std::string& mfa_code, CognitoIdentityProvider& client) {
  try {
    return first_round(context, password, mfa_code, client);
  } catch (const CognitoPasswordLoginError&) {
    // Rethrown in place: cognito_error_from_exception returns the base type by value, which would
    // cut MfaRequired down and lose its session.
    throw;  // already a sign-in outcome (MFA or new password needed)
  } catch (...) {
    auto error = cognito_error_from_exception(std::current_exception());
    const auto& deployment = context.deployment;
    context.logger.warning(
        "[Login attempt] Cognito rejected login for user '%s' on '%s'. Deployment: '%s'. Password present: %s. "
        "User pool: '%s'. Cognito app client: '%s'. AWS error code: %s. AWS message: %s",
        context.username, context.api_url, deployment.name, context.password_present, deployment.user_pool_id,
        deployment.app_client_id, error.code, error.detail);
    throw error;
  }
}

}  // namespace

CognitoDeployment deployment_from_url(const std::string& api_url) {
  try {
    return deployment_from_api_url(api_url);
  } catch (const TokenRefreshError& error) {
    throw CognitoPasswordLoginError(login_failure::CONFIGURATION_ERROR, error.what());
  }
}

CognitoTokenSet login(const std::string& username, const std::string& password, const std::string& api_url,
                      const std::string& mfa_code, const std::string& mfa_session, CognitoIdentityProvider* client,
                      const Logger& logger) {
  // Only the password is taken as typed: blanks may be part of it.
  auto user = trim(username);
  auto url = trim(api_url);
  auto code = trim(mfa_code);
  auto session = trim(mfa_session);
  // The check comes after trimming and before the deployment lookup. It also holds for the MFA
  // round, where the password is demanded but not handed on to respond_to_mfa.
  if (user.empty() || password.empty() || url.empty()) throw CognitoPasswordLoginError(login_failure::INVALID_INPUT);

  // password_present can be a plain true because the check above has already refused an empty
  // password.
  LoginContext context{user, url, deployment_from_url(url), true, logger};
  const auto& deployment = context.deployment;
  logger.info(
      "[Login attempt] Cognito is starting password login for user '%s' on '%s'. Deployment: '%s'. Password "
      "present: %s. Password length: %s. Cognito user pool is '%s'. Cognito app client is '%s'. MFA session "
      "present: %s. MFA code present: %s.",
      user, url, deployment.name, context.password_present, utf8_length(password), deployment.user_pool_id,
      deployment.app_client_id, !session.empty(), !code.empty());

  // Declared at function scope so that a client made here lives until login returns; the raw
  // pointer merely borrows it. A client passed in stays the caller's.
  std::unique_ptr<CognitoIdentityProviderClient> own_client;
  if (!client) client = (own_client = std::make_unique<CognitoIdentityProviderClient>()).get();

  // The session alone picks the round. With a session but no code, respond_to_mfa throws
  // MfaRequired holding the same session before a request goes out, so the caller can ask for the
  // code again.
  if (!session.empty()) {
    logger.info(
        "[Login attempt] Cognito is responding to an MFA challenge for user '%s' on '%s'. Deployment: '%s'. MFA "
        "code present: %s. User pool: '%s'.",
        user, url, deployment.name, !code.empty(), deployment.user_pool_id);
    return respond_to_mfa(*client, deployment.app_client_id, user, session, code, logger);
  }

  auto result = first_round_or_rejection(context, password, code, *client);
  // Runs before the success line is logged, so an answer such as SMS_MFA is reported as an
  // unsupported step and not as a login. tokens_from_result repeats the check for the MFA round,
  // which does not pass here.
  refuse_further_challenge(result, logger);
  logger.info(
      "[Login attempt] Cognito login succeeded for user '%s' on '%s'. Deployment: '%s'. User pool: '%s'. Cognito "
      "app client: '%s'.",
      user, url, deployment.name, deployment.user_pool_id, deployment.app_client_id);
  return tokens_from_result(result, logger);
}

CognitoTokenSet respond_to_mfa(CognitoIdentityProvider& client, const std::string& client_id,
                               const std::string& username, const std::string& session, const std::string& mfa_code,
                               const Logger& logger) {
  if (session.empty()) throw CognitoPasswordLoginError(login_failure::MFA_SESSION_REQUIRED);
  if (mfa_code.empty()) throw MfaRequired(session);
  nlohmann::json answer;
  // Only the request sits inside the try: errors of tokens_from_result already have their final
  // code and leave untouched.
  try {
    answer = client.respond_to_auth_challenge(software_token_mfa_request(client_id, username, session, mfa_code));
  } catch (...) {
    throw cognito_error_from_exception(std::current_exception());
  }
  return tokens_from_result(answer, logger);
}

CognitoTokenSet tokens_from_result(const nlohmann::json& result, const Logger& logger) {
  refuse_further_challenge(result, logger);
  auto found = result.is_object() ? result.find("AuthenticationResult") : result.end();
  // An answer that is no object, or whose AuthenticationResult is missing or not an object, is
  // read as an empty object. The lookups below then yield "" and the ID token check throws
  // MISSING_ID_TOKEN.
  auto authentication = found != result.end() && found->is_object() ? *found : nlohmann::json::object();
  auto id_token = text_or_empty(authentication, "IdToken");
  auto access_token = text_or_empty(authentication, "AccessToken");
  auto refresh_token = text_or_empty(authentication, "RefreshToken");
  auto expires = authentication.find("ExpiresIn");
  // Kept as JSON and not turned into text: 3600 stays a number, a missing value becomes "" and an
  // explicit null stays null.
  auto expires_in = expires == authentication.end() ? nlohmann::json("") : *expires;
  if (id_token.empty()) throw CognitoPasswordLoginError(login_failure::MISSING_ID_TOKEN);

  logger.info(
      "Cognito password authentication token diagnostics: id_token=%s access_token=%s refresh_token_present=%s "
      "expires_in=%s",
      token_diagnostics_text(id_token), token_diagnostics_text(access_token), !refresh_token.empty(), expires_in);
  return CognitoTokenSet{{"id_token", id_token},
                         {"access_token", access_token},
                         {"refresh_token", refresh_token},
                         {"expires_in", expires_in}};
}

CognitoPasswordLoginError cognito_error_from_exception(const std::exception_ptr& failure) {
  try {
    // Rethrowing recovers the concrete type from the pointer, which must not be null. Handlers are
    // tried top down, so the specific types have to stand before std::exception, their base in the
    // case of CognitoPasswordLoginError and CognitoServiceError; otherwise their codes would
    // collapse into UNEXPECTED_ERROR.
    std::rethrow_exception(failure);
  } catch (const CognitoPasswordLoginError& error) {
    return error;
  } catch (const CognitoServiceError& error) {
    return CognitoPasswordLoginError(error.code().empty() ? login_failure::COGNITO_ERROR : error.code(),
                                     error.message());
  } catch (const HttpTransportError& error) {
    return CognitoPasswordLoginError(login_failure::NETWORK_ERROR, error.what());
  } catch (const std::exception& error) {
    return CognitoPasswordLoginError(login_failure::UNEXPECTED_ERROR, error.what());
  } catch (...) {
    return CognitoPasswordLoginError(login_failure::UNEXPECTED_ERROR, "unknown failure");
  }
}

}  // namespace vyn_sync
