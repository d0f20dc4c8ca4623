/*
 * Runs the Cognito password sign-in against a scripted provider, so no test here needs the
 * network. The fixture passes its ScriptedCognito to login(); a test first queues answers in the
 * order the requests will come, then checks the returned tokens or the thrown error and, where it
 * matters, the recorded requests. Script and recorded calls live on between two sign-ins of one
 * test, so a test that signs in again refills the script, and clears the calls if it looks at them
 * by index. Two tests also write a real log file and read it back once logging has closed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/env_guard.hpp"
#include "support/file_helpers.hpp"
#include "support/jwt_fixture.hpp"
#include "support/temp_dir.hpp"
#include "vyn_sync/auth/cognito_password_login.hpp"
#include "vyn_sync/config/api_endpoints.hpp"
#include "vyn_sync/http/http_transport_error.hpp"

namespace vyn_sync {
namespace {

using test_support::EnvGuard;
using ::testing::HasSubstr;
using ::testing::Not;

// Stands in for the user pool: answers each call from a script and keeps
// the requests.
class ScriptedCognito : public CognitoIdentityProvider {
 public:
  using Answer = std::function<nlohmann::json(const nlohmann::json&)>;
  // Consumed from the front, one answer per call; an answer may return JSON or throw.
  std::deque<Answer> script;
  std::vector<std::pair<std::string, nlohmann::json>> calls;

  nlohmann::json call(const std::string& operation, const nlohmann::json& request) override {
    // Recorded before the script is looked at, so that an unexpected request shows up in `calls`
    // as well.
    calls.emplace_back(operation, request);
    if (script.empty()) throw std::logic_error("unexpected call " + operation);
    // Taken off the script before it runs: an answer that throws is used up like one that returns.
    auto answer = std::move(script.front());
    script.pop_front();
    return answer(request);
  }
};

ScriptedCognito::Answer reply(nlohmann::json answer) {
  return [answer](const nlohmann::json&) { return answer; };
}

// The template keeps the concrete error type, so login() can catch it as the real provider's
// error. The return type is spelled out because a body that just throws would otherwise give a
// lambda returning void.
template <class Error>
ScriptedCognito::Answer fail(Error error) {
  return [error](const nlohmann::json&) -> nlohmann::json { throw error; };
}

const std::string ID_TOKEN = test_support::jwt({{"sub", "user-1"}, {"token_use", "id"}, {"exp", 2000000000}});
const std::string ACCESS_TOKEN = test_support::jwt({{"sub", "user-1"}, {"token_use", "access"}});
const std::string REFRESH_TOKEN = "opaque-refresh-token-value";
// Blanks at both ends and in the middle, 13 characters in total; a sign-in that trimmed the
// password would report another length in the log test.
const std::string PASSWORD = "  pass word  ";

// The user id differs from the name typed at sign-in, which lets a test see which of the two is
// sent back.
ScriptedCognito::Answer verifier_challenge() {
  return reply({{"ChallengeName", "PASSWORD_VERIFIER"},
                {"Session", "srp-session"},
                {"ChallengeParameters",
                 {{"USER_ID_FOR_SRP", "internal-user-id"},
                  {"SRP_B", "5c3a9f00112233445566778899aabbccddeeff"},
                  {"SALT", "f0e1d2c3b4a59687"},
                  {"SECRET_BLOCK", "c2AzjkH8GALtp3Zc"}}}});
}

ScriptedCognito::Answer mfa_challenge() {
  return reply({{"ChallengeName", "SOFTWARE_TOKEN_MFA"}, {"Session", "mfa-session"}, {"ChallengeParameters", {}}});
}

ScriptedCognito::Answer tokens() {
  return reply({{"AuthenticationResult",
                 {{"IdToken", ID_TOKEN},
                  {"AccessToken", ACCESS_TOKEN},
                  {"RefreshToken", REFRESH_TOKEN},
                  {"ExpiresIn", 3600},
                  {"TokenType", "Bearer"}}}});
}

// The brand is pinned for the whole test, since the deployment, and with it the client id, must
// not depend on the environment the tests run in.
class PasswordLogin : public ::testing::Test {
 protected:
  EnvGuard brand_{BRAND_ENV_VAR, "standard"};
  ScriptedCognito cognito_;
  const std::string api_url_ = TEST_SYNC_API_URL;

  // Runs a sign-in that is meant to fail and returns its error for inspection. If login()
  // succeeds, the test is marked as failed and a placeholder with the code "none" is returned, so
  // the caller's comparisons can still run. Exceptions of unrelated types pass through to the test
  // framework.
  CognitoPasswordLoginError login_error(const std::string& username, const std::string& password,
                                        const std::string& api_url, const std::string& code = "",
                                        const std::string& session = "") {
    try {
      login(username, password, api_url, code, session, &cognito_);
    } catch (const CognitoPasswordLoginError& error) {
      return error;
    }
    ADD_FAILURE() << "login succeeded";
    return CognitoPasswordLoginError("none");
  }

  std::vector<std::string> operations() const {
    std::vector<std::string> names;
    for (const auto& call : cognito_.calls) names.push_back(call.first);
    return names;
  }
};

// A username of blanks counts as missing, but a password is missing when it is empty. An MFA
// session does not excuse the password, and an api_url of blanks is invalid input rather than an
// unknown host.
TEST_F(PasswordLogin, RefusesMissingInputBeforeAnyRequest) {
  struct Case {
    const char* username;
    const char* password;
    const char* session;
  };
  for (const auto& test :
       {Case{" \t", "pw", ""}, Case{"user@example.com", "", ""}, Case{"user@example.com", "", "mfa-session"}}) {
    auto error = login_error(test.username, test.password, api_url_, "123456", test.session);
    EXPECT_EQ(error.code, "invalid_input") << test.username << "/" << test.session;
  }
  EXPECT_EQ(login_error("user@example.com", "pw", "  ").code, "invalid_input");
  EXPECT_TRUE(cognito_.calls.empty());
}

// what() carries just the code; the readable sentence, which names the host, is in `detail`.
TEST_F(PasswordLogin, UnknownApiHostIsAConfigurationErrorBeforeAnyRequest) {
  auto error = login_error("user@example.com", "pw", "https://api.elsewhere.example.org");
  EXPECT_EQ(error.code, "configuration_error");
  EXPECT_EQ(error.detail, "No Cognito deployment is configured for API host api.elsewhere.example.org.");
  EXPECT_STREQ(error.what(), "configuration_error");
  EXPECT_TRUE(cognito_.calls.empty());
}

// The username is trimmed before it is sent, while three blanks are accepted as a password,
// because blanks may be part of one.
TEST_F(PasswordLogin, PasswordOfBlanksSignsInWithoutSendingIt) {
  cognito_.script = {verifier_challenge(), tokens()};
  auto result = login("  user@example.com ", "   ", api_url_, "", "", &cognito_);

  // The lifetime stays a number, and the token type from the answer is not passed on.
  EXPECT_EQ(result, CognitoTokenSet({{"id_token", ID_TOKEN},
                                     {"access_token", ACCESS_TOKEN},
                                     {"refresh_token", REFRESH_TOKEN},
                                     {"expires_in", 3600}}));
  ASSERT_EQ(operations(), (std::vector<std::string>{"InitiateAuth", "RespondToAuthChallenge"}));
  const auto& start = cognito_.calls[0].second;
  EXPECT_EQ(start["AuthFlow"], "USER_SRP_AUTH");
  EXPECT_EQ(start["ClientId"], app_client_id_from_api_url(api_url_));
  EXPECT_EQ(start["AuthParameters"]["USERNAME"], "user@example.com");
  // SRP_A is a number of up to 3072 bits written in hexadecimal, about 768 digits. The limit is
  // lower because leading zeros may be missing.
  EXPECT_GT(start["AuthParameters"]["SRP_A"].get<std::string>().size(), 700u);
  const auto& verifier = cognito_.calls[1].second;
  EXPECT_EQ(verifier["ChallengeName"], "PASSWORD_VERIFIER");
  EXPECT_EQ(verifier["Session"], "srp-session");
  // The challenge is answered with the id Cognito sent, not the typed address, and the secret
  // block goes back unchanged.
  EXPECT_EQ(verifier["ChallengeResponses"]["USERNAME"], "internal-user-id");
  EXPECT_EQ(verifier["ChallengeResponses"]["PASSWORD_CLAIM_SECRET_BLOCK"], "c2AzjkH8GALtp3Zc");
  EXPECT_THAT(verifier["ChallengeResponses"]["TIMESTAMP"].get<std::string>(), HasSubstr(" UTC "));
  // An HMAC-SHA256 signature has 32 bytes, which Base64 writes as 44 characters.
  EXPECT_EQ(verifier["ChallengeResponses"]["PASSWORD_CLAIM_SIGNATURE"].get<std::string>().size(), 44u);
}

TEST_F(PasswordLogin, MfaTakesTwoRoundsWithTheSessionCognitoReturned) {
  // First round: without a code, the MFA challenge ends the sign-in with an exception that carries
  // the session the caller must bring back.
  cognito_.script = {verifier_challenge(), mfa_challenge()};
  try {
    login("user@example.com", PASSWORD, api_url_, "", "", &cognito_);
    FAIL() << "no MFA request";
  } catch (const MfaRequired& error) {
    EXPECT_EQ(error.session, "mfa-session");
    EXPECT_EQ(error.code, "mfa_required");
    EXPECT_EQ(error.detail, "");
  }

  // The first round's requests are dropped so that index 0 below means the second round.
  cognito_.calls.clear();
  cognito_.script = {tokens()};
  // With a session the password exchange is not repeated: a single request answers the challenge.
  // Code and session are trimmed first.
  auto result = login("user@example.com", PASSWORD, api_url_, " 123456 ", " mfa-session ", &cognito_);
  EXPECT_EQ(result["id_token"], ID_TOKEN);
  ASSERT_EQ(operations(), (std::vector<std::string>{"RespondToAuthChallenge"}));
  // The whole request is compared, so an added field, such as the password, would fail here. The
  // username is the typed one this time, not the internal id.
  EXPECT_EQ(cognito_.calls[0].second,
            nlohmann::json(
                {{"ClientId", app_client_id_from_api_url(api_url_)},
                 {"ChallengeName", "SOFTWARE_TOKEN_MFA"},
                 {"Session", "mfa-session"},
                 {"ChallengeResponses", {{"USERNAME", "user@example.com"}, {"SOFTWARE_TOKEN_MFA_CODE", "123456"}}}}));
}

// A code of blanks counts as not entered. The caller gets the same session again and no request is
// made, so the user can simply retry.
TEST_F(PasswordLogin, SecondRoundWithoutCodeAsksAgainWithTheSameSession) {
  try {
    login("user@example.com", PASSWORD, api_url_, " ", "mfa-session", &cognito_);
    FAIL() << "no MFA request";
  } catch (const MfaRequired& error) {
    EXPECT_EQ(error.session, "mfa-session");
  }
  EXPECT_TRUE(cognito_.calls.empty());
}

// With the code already at hand, one login() call runs through all three requests, and the session
// of the MFA answer comes from the challenge just received.
TEST_F(PasswordLogin, CodeGivenUpFrontAnswersTheChallengeAtOnce) {
  cognito_.script = {verifier_challenge(), mfa_challenge(), tokens()};
  EXPECT_EQ(login("user@example.com", PASSWORD, api_url_, "654321", "", &cognito_)["refresh_token"], REFRESH_TOKEN);
  ASSERT_EQ(cognito_.calls.size(), 3u);
  EXPECT_EQ(cognito_.calls[2].second["Session"], "mfa-session");
  EXPECT_EQ(cognito_.calls[2].second["ChallengeResponses"]["SOFTWARE_TOKEN_MFA_CODE"], "654321");
}

// Cognito's own code and message pass through where there is a code; without one, "cognito_error"
// stands in. Transport failures become "network_error", and an answer the SRP step cannot use
// becomes "unexpected_error" with a sentence that says what was wrong.
TEST_F(PasswordLogin, FailuresOfTheFirstRoundBecomeLoginErrors) {
  struct Case {
    std::string label;
    ScriptedCognito::Answer first_answer;
    std::string code;
    std::string detail;
  };
  std::vector<Case> cases = {
      {"refused_password", fail(CognitoServiceError("NotAuthorizedException", "Incorrect username or password.", 400)),
       "NotAuthorizedException", "Incorrect username or password."},
      {"service_error_without_code", fail(CognitoServiceError("", "Service Unavailable", 503)), "cognito_error",
       "Service Unavailable"},
      {"no_connection", fail(HttpTransportError(HttpTransportError::Kind::connection, 7, "Couldn't connect")),
       "network_error", "Couldn't connect"},
      {"unexpected_challenge", reply({{"ChallengeName", "CUSTOM_CHALLENGE"}}), "unexpected_error",
       "Cognito answered the SRP sign-in with the unexpected challenge 'CUSTOM_CHALLENGE'."},
      {"malformed_challenge", reply({{"ChallengeName", "PASSWORD_VERIFIER"}, {"ChallengeParameters", {}}}),
       "unexpected_error", "The password verifier challenge lacks USER_ID_FOR_SRP."},
  };
  for (const auto& test : cases) {
    cognito_.script = {test.first_answer};
    auto error = login_error("user@example.com", PASSWORD, api_url_);
    EXPECT_EQ(error.code, test.code) << test.label;
    EXPECT_EQ(error.detail, test.detail) << test.label;
  }
}

// The third request fails, and the caller sees Cognito's error as it is, not a renewed request for
// a code.
TEST_F(PasswordLogin, WrongCodeGivenUpFrontIsCognitosError) {
  cognito_.script = {verifier_challenge(), mfa_challenge(),
                     fail(CognitoServiceError("CodeMismatchException", "Invalid code received for user", 400))};
  auto error = login_error("user@example.com", PASSWORD, api_url_, "000000");
  EXPECT_EQ(error.code, "CodeMismatchException");
  EXPECT_EQ(error.detail, "Invalid code received for user");
}

TEST_F(PasswordLogin, NewPasswordChallengeAndAnswersWithoutTokens) {
  cognito_.script = {verifier_challenge(), reply({{"ChallengeName", "NEW_PASSWORD_REQUIRED"}, {"Session", "s"}})};
  // The inner catch checks the fields and throws again, so that EXPECT_THROW can still verify the
  // type. If nothing were thrown, the catch would be skipped and EXPECT_THROW would report it.
  EXPECT_THROW(
      {
        try {
          login("user@example.com", PASSWORD, api_url_, "", "", &cognito_);
        } catch (const NewPasswordRequired& error) {
          EXPECT_EQ(error.code, "new_password_required");
          EXPECT_EQ(error.detail, "Account requires a new password before login can continue.");
          throw;
        }
      },
      NewPasswordRequired);
}

// A step this client cannot answer ends the sign-in naming that step, after
// the password and after an MFA answer alike; it is never a success.
TEST_F(PasswordLogin, UnsupportedChallengesAreRefusedByName) {
  test_support::TempDir dir;
  std::string log_path;
  {
    LoggingManager logging("sync_client", dir.path(), LogLevel::debug, 100, 5, /*encrypted=*/false);
    log_path = logging.get_log_file_path();
    for (const char* challenge : {"SMS_MFA", "MFA_SETUP", "SELECT_MFA_TYPE"}) {
      cognito_.script = {verifier_challenge(), reply({{"ChallengeName", challenge}, {"Session", "s"}})};
      auto error = login_error("user@example.com", PASSWORD, api_url_);
      EXPECT_EQ(error.code, "unsupported_challenge") << challenge;
      EXPECT_EQ(error.detail, challenge);
    }
    // With a session the sign-in starts at the MFA answer, so the script holds no verifier
    // challenge here.
    cognito_.script = {reply({{"ChallengeName", "CUSTOM_CHALLENGE"}, {"Session", "s2"}})};
    auto after_mfa = login_error("user@example.com", PASSWORD, api_url_, "123456", "mfa-session");
    EXPECT_EQ((std::pair{after_mfa.code, after_mfa.detail}),
              (std::pair<std::string, std::string>{"unsupported_challenge", "CUSTOM_CHALLENGE"}));
    // Closed before the file is read, so that what was logged is in it.
    logging.close();
  }
  auto log = test_support::read_file(log_path);
  EXPECT_THAT(log, HasSubstr("Cognito asked for the sign-in step 'SELECT_MFA_TYPE', which this client does not"));
  EXPECT_THAT(log, Not(HasSubstr("login succeeded")));
}

// Missing and null fields become empty strings, the lifetime included. The id token is the
// exception: if it is empty, or the whole result is null or absent, the answer is refused with
// "missing_id_token".
TEST(TokensFromResult, ReadsTheAuthenticationResult) {
  EXPECT_EQ(tokens_from_result({{"AuthenticationResult", {{"IdToken", "id"}, {"AccessToken", nullptr}}}}),
            CognitoTokenSet({{"id_token", "id"}, {"access_token", ""}, {"refresh_token", ""}, {"expires_in", ""}}));
  for (const auto& answer : {nlohmann::json::object(), nlohmann::json({{"AuthenticationResult", nullptr}}),
                             nlohmann::json({{"AuthenticationResult", {{"IdToken", ""}}}})}) {
    try {
      tokens_from_result(answer);
      ADD_FAILURE() << answer.dump();
    } catch (const CognitoPasswordLoginError& error) {
      EXPECT_EQ(error.code, "missing_id_token");
    }
  }
}

// Called directly, because login() with an empty session starts a first round instead of answering
// a challenge.
TEST(RespondToMfa, NeedsASession) {
  ScriptedCognito cognito;
  try {
    respond_to_mfa(cognito, "client", "user", "", "123456");
    FAIL() << "answered without session";
  } catch (const CognitoPasswordLoginError& error) {
    EXPECT_EQ(error.code, "mfa_session_required");
  }
  EXPECT_TRUE(cognito.calls.empty());
}

// Whatever happens in a sign-in, the log shows presence and diagnostics only.
TEST_F(PasswordLogin, LogCarriesNoSecret) {
  test_support::TempDir dir;
  std::string log_path;
  {
    LoggingManager logging("sync_client", dir.path(), LogLevel::debug, 100, 5, /*encrypted=*/false);
    log_path = logging.get_log_file_path();
    // Three sign-ins share one log: one that stops at the MFA request, one that completes it, and
    // one that is refused. Together they cover the password, the tokens, the session and the code.
    cognito_.script = {verifier_challenge(), mfa_challenge()};
    EXPECT_THROW(login("user@example.com", PASSWORD, api_url_, "", "", &cognito_), MfaRequired);
    cognito_.script = {tokens()};
    login("user@example.com", PASSWORD, api_url_, "123456", "mfa-session", &cognito_);
    cognito_.script = {fail(CognitoServiceError("NotAuthorizedException", "Incorrect username or password.", 400))};
    EXPECT_THROW(login("user@example.com", PASSWORD, api_url_, "", "", &cognito_), CognitoPasswordLoginError);
    logging.close();
  }
  auto log = test_support::read_file(log_path);
  // The length includes the outer blanks, which confirms that the password was used untrimmed.
  EXPECT_THAT(log, HasSubstr("Password present: True. Password length: 13."));
  EXPECT_THAT(log, HasSubstr("requires MFA"));
  EXPECT_THAT(log, HasSubstr("AWS error code: NotAuthorizedException. AWS message: Incorrect username or password."));
  // The log holds a digest that lets entries be compared without showing the value.
  EXPECT_THAT(log, HasSubstr("\"sha256\": "));
  // The two JWTs are searched for by their first 30 characters, so a shortened token in the log
  // would be found as well.
  for (const auto& secret : {PASSWORD, ID_TOKEN.substr(0, 30), ACCESS_TOKEN.substr(0, 30), REFRESH_TOKEN,
                             std::string("mfa-session"), std::string("123456")}) {
    EXPECT_THAT(log, Not(HasSubstr(secret)));
  }
}

}  // namespace
}  // namespace vyn_sync
