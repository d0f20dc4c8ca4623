// What a refused sign-in tells the user: the code the refusal came with
// decides which field is to blame.
#include "vyn_sync/service/core/settings_status.hpp"

#include <gtest/gtest.h>

namespace vyn_sync {
namespace {

// Each row fixes one code's message and the fields to mark. The code alone is not enough:
// NotAuthorizedException blames the email and password in the first round, but the MFA code in the
// MFA round.
TEST(PasswordLoginError, TheMessageNamesWhatWasWrong) {
  struct Case {
    std::string code;
    std::string detail;
    bool mfa_round;
    // Only the beginning of the message is compared, so the advice that follows it, as after
    // "EMAIL_OTP,", can be reworded without touching the table.
    std::string message_start;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      {"NotAuthorizedException",
       "Incorrect username or password.",
       false,
       "Incorrect email or password.",
       {"username", "password"}},
      {"CodeMismatchException",
       "Invalid code received for user",
       false,
       "The MFA code was not accepted.",
       {"mfa_code"}},
      {"CodeMismatchException", "Invalid code received for user", true, "The MFA code was not accepted.", {"mfa_code"}},
      {"ExpiredCodeException", "", true, "The MFA code has expired.", {"mfa_code"}},
      // Only the session and the code are checked in the MFA round.
      {"NotAuthorizedException",
       "Invalid session for the user, session is expired.",
       true,
       "The sign-in session has expired.",
       {"mfa_code"}},
      {"unsupported_challenge",
       "SMS_MFA",
       false,
       "This account signs in with a code sent by text message (SMS_MFA)",
       {}},
      {"unsupported_challenge",
       "MFA_SETUP",
       false,
       "This account must set up MFA before it can sign in (MFA_SETUP)",
       {}},
      {"unsupported_challenge",
       "SELECT_MFA_TYPE",
       false,
       "This account asks to choose an MFA method (SELECT_MFA_TYPE)",
       {}},
      {"unsupported_challenge", "EMAIL_OTP", false, "Cognito asked for the sign-in step EMAIL_OTP,", {}},
      {"network_error", "Couldn't connect", false, "Could not reach the configured host.", {"api_url"}},
      {"InternalErrorException",
       "",
       false,
       "Could not sign in. Check your email, password, and host.",
       {"username", "password", "api_url"}},
  };
  for (const auto& c : cases) {
    auto outcome = _password_login_error(c.code, c.detail, c.mfa_round);
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.message.starts_with(c.message_start)) << c.code << ": " << outcome.message;
    // The order of the fields counts too, since whole vectors are compared. An unsupported
    // challenge expects an empty list, because no input the user typed is at fault.
    EXPECT_EQ(outcome.field_errors, c.fields) << c.code;
  }
  // An unsupported challenge is a "warning", not a plain error. The call leaves out the third
  // argument, so it also relies on that parameter having a default.
  EXPECT_EQ(_password_login_error("unsupported_challenge", "SMS_MFA").state, "warning");
}

}  // namespace
}  // namespace vyn_sync
