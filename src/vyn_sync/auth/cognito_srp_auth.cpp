/*
 * Runs the two requests of an SRP sign-in and sorts the final answer into an outcome.
 * authenticate_user makes a fresh CognitoSrp, sends its public value through _initiate and hands
 * the challenge to _answer_password_verifier, which returns Cognito's answer to the signed claim.
 * Errors of the client and of the SRP arithmetic pass through uncaught.
 */
#include "vyn_sync/auth/cognito_srp_auth.hpp"

#include <stdexcept>

namespace vyn_sync {

namespace {

std::string challenge_name(const nlohmann::json& answer) {
  auto found = answer.find("ChallengeName");
  return found != answer.end() && found->is_string() ? found->get<std::string>() : "";
}

std::string challenge_parameter(const nlohmann::json& challenge, const char* name) {
  auto parameters = challenge.find("ChallengeParameters");
  if (parameters != challenge.end() && parameters->is_object()) {
    auto found = parameters->find(name);
    if (found != parameters->end() && found->is_string()) return found->get<std::string>();
  }
  throw std::invalid_argument(std::string("The password verifier challenge lacks ") + name + ".");
}

}  // namespace

CognitoSrpAuthenticator::CognitoSrpAuthenticator(std::string username, std::string password, std::string user_pool_id,
                                                 std::string client_id, CognitoIdentityProvider& client, Clock clock)
    : username_(std::move(username)),
      password_(std::move(password)),
      user_pool_id_(std::move(user_pool_id)),
      client_id_(std::move(client_id)),
      client_(client),
      clock_(std::move(clock)) {}

SrpAuthOutcome CognitoSrpAuthenticator::authenticate_user() {
  CognitoSrp srp(user_pool_id_);
  // The same srp serves both requests: the claim is computed from the private value behind the
  // SRP_A that _initiate sent, so a second object would give a wrong signature.
  auto answer = _answer_password_verifier(srp, _initiate(srp));
  auto name = challenge_name(answer);
  if (name == "NEW_PASSWORD_REQUIRED") return {SrpAuthOutcome::Kind::new_password_required, answer};
  if (name == "SOFTWARE_TOKEN_MFA") return {SrpAuthOutcome::Kind::software_token_mfa_required, answer};
  // Reached by an answer without a challenge as well as by one with a name not tested above, such
  // as SMS_MFA. The kind alone does not prove that tokens are there; login checks the answer for
  // that.
  return {SrpAuthOutcome::Kind::authenticated, answer};
}

nlohmann::json CognitoSrpAuthenticator::_initiate(const CognitoSrp& srp) {
  auto answer = client_.initiate_auth({{"AuthFlow", "USER_SRP_AUTH"},
                                       {"ClientId", client_id_},
                                       {"AuthParameters", {{"USERNAME", username_}, {"SRP_A", srp.large_a_hex()}}}});
  // An absent or non-string name arrives as "" and is refused here too.
  if (auto name = challenge_name(answer); name != "PASSWORD_VERIFIER") {
    throw std::runtime_error("Cognito answered the SRP sign-in with the unexpected challenge '" + name + "'.");
  }
  return answer;
}

nlohmann::json CognitoSrpAuthenticator::_answer_password_verifier(const CognitoSrp& srp,
                                                                  const nlohmann::json& challenge) {
  // Cognito names the user by its internal id from here on.
  auto user_id = challenge_parameter(challenge, "USER_ID_FOR_SRP");
  auto claim = srp.password_claim(user_id, password_, challenge_parameter(challenge, "SRP_B"),
                                  challenge_parameter(challenge, "SALT"),
                                  challenge_parameter(challenge, "SECRET_BLOCK"), cognito_srp_timestamp(clock_()));
  // The claim's own timestamp goes into the request, since it is part of what was signed; reading
  // the clock again could give another second and break the signature.
  nlohmann::json request = {{"ClientId", client_id_},
                            {"ChallengeName", "PASSWORD_VERIFIER"},
                            {"ChallengeResponses",
                             {{"USERNAME", user_id},
                              {"PASSWORD_CLAIM_SECRET_BLOCK", claim.secret_block},
                              {"TIMESTAMP", claim.timestamp},
                              {"PASSWORD_CLAIM_SIGNATURE", claim.signature}}}};
  if (auto session = challenge.find("Session"); session != challenge.end() && session->is_string()) {
    request["Session"] = *session;
  }
  return client_.respond_to_auth_challenge(request);
}

}  // namespace vyn_sync
