/*
 * Checks how a failed Cognito response turns into an error with code, message and HTTP status, and
 * how the service address is chosen from the environment. Both are tested without a request: the
 * responses are built by hand, and the environment variables are set through guards that live as
 * long as their scope.
 */
#include <gtest/gtest.h>

#include "support/env_guard.hpp"
#include "vyn_sync/auth/cognito_identity_provider.hpp"
#include "vyn_sync/http/http_client.hpp"

namespace vyn_sync {
namespace {

using test_support::EnvGuard;

struct ErrorCase {
  std::string label;
  HttpResponse response;
  std::string code;
  std::string message;
};

class CognitoServiceErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CognitoServiceErrors, ReadTheAwsErrorForms) {
  auto error = cognito_service_error(GetParam().response);
  EXPECT_EQ(error.code(), GetParam().code);
  EXPECT_EQ(error.message(), GetParam().message);
  EXPECT_EQ(error.http_status(), GetParam().response.status);
}

// The code loses a namespace before "#" and, in the header form, what follows the colon. The
// message is read from "message" or "Message"; without one, status and reason stand in, and an
// empty reason for 429 is filled with the standard phrase. An HTML page yields no code.
INSTANTIATE_TEST_SUITE_P(
    Cases, CognitoServiceErrors,
    ::testing::Values(
        ErrorCase{"plain_type",
                  {400, "Bad Request", {}, R"({"__type":"NotAuthorizedException","message":"Incorrect username."})"},
                  "NotAuthorizedException",
                  "Incorrect username."},
        ErrorCase{"namespaced_type",
                  {400, "", {}, R"({"__type":"com.amazonaws.cognito#UserNotFoundException","Message":"No user."})"},
                  "UserNotFoundException",
                  "No user."},
        ErrorCase{"header_type",
                  {429, "", {{"x-amzn-ErrorType", "TooManyRequestsException:http://internal/"}}, "{}"},
                  "TooManyRequestsException",
                  "429 Too Many Requests"},
        ErrorCase{"error_page", {502, "Bad Gateway", {}, "<html>proxy</html>"}, "", "502 Bad Gateway"}),
    [](const auto& info) { return info.param.label; });

// The service's own variable wins and is trimmed. A blank value counts as unset, so the general
// variable takes over; with neither, the regional AWS address is used.
TEST(CognitoEndpoint, ServiceVariableThenGeneralVariableThenRegion) {
  {
    EnvGuard service("AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER", " https://idp.test ");
    EnvGuard general("AWS_ENDPOINT_URL", "https://all.test");
    EXPECT_EQ(cognito_identity_provider_endpoint(), "https://idp.test");
  }
  {
    EnvGuard service("AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER", " ");
    EnvGuard general("AWS_ENDPOINT_URL", "https://all.test");
    EXPECT_EQ(cognito_identity_provider_endpoint(), "https://all.test");
  }
  EnvGuard service("AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER", std::nullopt);
  EnvGuard general("AWS_ENDPOINT_URL", std::nullopt);
  EXPECT_EQ(cognito_identity_provider_endpoint(), "https://cognito-idp.eu-west-1.amazonaws.com");
}

}  // namespace
}  // namespace vyn_sync
