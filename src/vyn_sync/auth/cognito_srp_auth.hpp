// The Cognito "USER_SRP_AUTH" sign-in: InitiateAuth with the public value,
// then the answer to the "PASSWORD_VERIFIER" challenge. The password is
// never sent; it only enters the claim signature (cognito_srp.hpp).
//
// Thread-safety: one object serves one sign-in on one thread; the client it
// uses must outlive it.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "vyn_sync/auth/cognito_identity_provider.hpp"
#include "vyn_sync/auth/cognito_srp.hpp"

namespace vyn_sync {

struct SrpAuthOutcome {
  enum class Kind {
    authenticated,                // `answer` is the final answer (normally with "AuthenticationResult")
    new_password_required,        // Cognito "NEW_PASSWORD_REQUIRED"
    software_token_mfa_required,  // Cognito "SOFTWARE_TOKEN_MFA"; `answer` carries the "Session"
  };
  Kind kind;
  nlohmann::json answer;
};

class CognitoSrpAuthenticator {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  CognitoSrpAuthenticator(std::string username, std::string password, std::string user_pool_id, std::string client_id,
                          CognitoIdentityProvider& client, Clock clock = std::chrono::system_clock::now);

  // Runs both requests. Failures of the client propagate as they are
  // (CognitoServiceError, HttpTransportError); a first answer other than the
  // password verifier challenge or a malformed challenge raises
  // std::runtime_error / std::invalid_argument. A challenge after the
  // verifier other than the two named kinds is returned as `authenticated`
  // with the answer as it is (it carries no tokens; the sign-in refuses it by
  // name).
  SrpAuthOutcome authenticate_user();

 private:
  nlohmann::json _initiate(const CognitoSrp& srp);
  nlohmann::json _answer_password_verifier(const CognitoSrp& srp, const nlohmann::json& challenge);

  std::string username_;
  std::string password_;
  std::string user_pool_id_;
  std::string client_id_;
  CognitoIdentityProvider& client_;
  Clock clock_;
};

}  // namespace vyn_sync
