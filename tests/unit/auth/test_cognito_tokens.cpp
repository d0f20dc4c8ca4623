/*
 * Checks how an API URL and the brand environment variable together select a Cognito deployment,
 * when a token refresh stops before reaching the network, and which ID tokens count as belonging
 * to a pool and client. The selection tests run from a table of cases; the others compare results
 * with the deployment tables or with tokens built on the spot. The brand is process-wide state, so
 * tests whose outcome depends on it set it through an EnvGuard first and do not rely on the
 * caller's environment.
 */
#include <gtest/gtest.h>

#include "support/env_guard.hpp"
#include "support/jwt_fixture.hpp"
#include "vyn_sync/auth/cognito_tokens.hpp"
#include "vyn_sync/config/api_endpoints.hpp"
#include "vyn_sync/http/http_transport_error.hpp"

namespace vyn_sync {
namespace {

using test_support::EnvGuard;

// Works on its own copy of the text. The cast to unsigned char is needed because std::toupper is
// undefined for negative values, which a plain char can hold.
std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Shared by the selection cases and the refresh test, since a refresh with a bad URL must report
// the same text.
const std::string INVALID_URL = "A valid API URL is required for Cognito deployment selection.";

struct SelectionCase {
  // Becomes part of the test name, so it has to be unique and may hold only letters, digits and
  // underscores.
  std::string label;
  std::string api_url;
  // Value given to the brand variable. "MOX" and "mox" are both used, as case must not matter.
  std::string brand;
  std::string expected_name;   // empty: selection fails
  std::string expected_error;  // message when it fails
};

class DeploymentSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(DeploymentSelection, SelectsByHostAndEdition) {
  const auto& test = GetParam();
  EnvGuard brand(BRAND_ENV_VAR, test.brand);
  if (test.expected_name.empty()) {
    // Written out instead of EXPECT_THROW because the message is checked as well as the type. FAIL
    // leaves the test at once if nothing is thrown, and an exception of another type passes the
    // handler and fails the test.
    try {
      deployment_from_api_url(test.api_url);
      FAIL() << "selected a deployment for " << test.api_url;
    } catch (const TokenRefreshError& error) {
      EXPECT_EQ(error.what(), test.expected_error);
    }
  } else {
    EXPECT_EQ(deployment_from_api_url(test.api_url).name, test.expected_name);
  }
}

std::vector<SelectionCase> selection_cases() {
  auto prod_host = api_host_from_url(DEFAULT_SYNC_API_URL);
  return {
      {"prod", DEFAULT_SYNC_API_URL, "standard", "prod", ""},
      {"test", TEST_SYNC_API_URL + "/graphql", "standard", "test", ""},
      {"upper_case_with_slashes", upper(DEFAULT_SYNC_API_URL) + "//", "standard", "prod", ""},
      {"blanks_around", "  " + TEST_SYNC_API_URL + "/ ", "standard", "test", ""},
      {"brand_prod", DEFAULT_SYNC_API_URL, "MOX", "mox-prod", ""},
      {"brand_test", TEST_SYNC_API_URL, "mox", "mox-test", ""},
      {"explicit_port", DEFAULT_SYNC_API_URL + ":443", "standard", "",
       "No Cognito deployment is configured for API host " + prod_host + ":443."},
      {"other_host", "https://API.Elsewhere.example.org/", "standard", "",
       "No Cognito deployment is configured for API host api.elsewhere.example.org."},
      {"other_host_brand", "https://api.elsewhere.example.org", "mox", "",
       "No Cognito deployment is configured for API host api.elsewhere.example.org."},
      {"no_scheme", prod_host, "standard", "", INVALID_URL},
      {"scheme_only", "https://", "standard", "", INVALID_URL},
      {"empty", "  ", "standard", "", INVALID_URL},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, DeploymentSelection, ::testing::ValuesIn(selection_cases()),
                         [](const auto& info) { return info.param.label; });

TEST(CognitoDeployments, EditionsShareHostsAndPoolsButNotAppClients) {
  auto prod = DEPLOYMENTS_BY_API_HOST.at(api_host_from_url(DEFAULT_SYNC_API_URL));
  auto mox_prod = MOX_DEPLOYMENTS_BY_API_HOST.at(prod.api_host);
  // Must hold before the next check means anything, because substr(4) there drops exactly the four
  // characters of "api." to turn api.X into auth.X.
  EXPECT_EQ(prod.api_host.rfind("api.", 0), 0u);
  EXPECT_EQ(prod.auth_host, "auth." + prod.api_host.substr(4));
  EXPECT_EQ(prod.token_endpoint(), "https://" + prod.auth_host + "/oauth2/token");
  EXPECT_EQ(mox_prod.auth_host, prod.auth_host);
  EXPECT_EQ(mox_prod.user_pool_id, prod.user_pool_id);
  // The one field that has to differ between editions: they share pool and hosts, and a token is
  // bound to its client through the audience.
  EXPECT_NE(mox_prod.app_client_id, prod.app_client_id);

  auto test = DEPLOYMENTS_BY_API_HOST.at(api_host_from_url(TEST_SYNC_API_URL));
  EXPECT_NE(test.user_pool_id, prod.user_pool_id);
  EXPECT_EQ(MOX_DEPLOYMENTS_BY_API_HOST.at(test.api_host).user_pool_id, test.user_pool_id);
}

TEST(CognitoDeployments, FieldAccessorsFollowTheEdition) {
  auto host = api_host_from_url(TEST_SYNC_API_URL);
  {
    // The block ends this guard before the next one is created, so two guards never hold the same
    // variable at once.
    EnvGuard brand(BRAND_ENV_VAR, "mox");
    EXPECT_EQ(app_client_id_from_api_url(TEST_SYNC_API_URL), MOX_DEPLOYMENTS_BY_API_HOST.at(host).app_client_id);
  }
  EnvGuard brand(BRAND_ENV_VAR, "standard");
  EXPECT_EQ(app_client_id_from_api_url(TEST_SYNC_API_URL), DEPLOYMENTS_BY_API_HOST.at(host).app_client_id);
  EXPECT_EQ(user_pool_id_from_api_url(TEST_SYNC_API_URL), DEPLOYMENTS_BY_API_HOST.at(host).user_pool_id);
  EXPECT_EQ(token_endpoint_from_api_url(TEST_SYNC_API_URL), DEPLOYMENTS_BY_API_HOST.at(host).token_endpoint());
}

// Every route to the network leads to a closed port here: a request would
// surface as HttpTransportError, not as the refresh error expected.
TEST(RefreshTokens, FailsBeforeAnyRequest) {
  EnvGuard brand(BRAND_ENV_VAR, "standard");
  // The two empty fields before the address stand for any host and any port, as in curl's
  // connect-to form, so all connections go to port 9 on the local machine.
  EnvGuard connect_to("SYNC_CLIENT_CONNECT_TO", "::127.0.0.1:9");
  // Turns a refresh error into its text. A transport error is not caught, so an unexpected request
  // breaks the test instead of passing as a refusal.
  auto refused = [](const std::string& api_url, const std::string& refresh_token) {
    try {
      refresh_tokens(api_url, refresh_token, "", 2);
    } catch (const TokenRefreshError& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(refused(DEFAULT_SYNC_API_URL, " \n"), "A refresh token is required for SSO token refresh.");
  EXPECT_EQ(refused("https://api.elsewhere.example.org", "token"),
            "No Cognito deployment is configured for API host api.elsewhere.example.org.");
  EXPECT_EQ(refused("nonsense", "token"), INVALID_URL);
  // The counterpart: with valid arguments the request is attempted and fails in transport. This
  // proves the redirection works, without which the checks above would say little.
  EXPECT_THROW(refresh_tokens(DEFAULT_SYNC_API_URL, "token", "", 2), HttpTransportError);
}

// What a refresh may keep: a token of this pool and client with an expiry.
TEST(PoolIdToken, AcceptsOnlyAWellFormedTokenOfThisPool) {
  const std::string POOL = "eu-west-1_ExampleTs";
  const std::string CLIENT = "client1";
  // The accepted baseline. The claim cases below change or remove a single entry, so a rejection
  // points to that entry.
  const nlohmann::json good = {{"iss", "https://cognito-idp.eu-west-1.amazonaws.com/" + POOL},
                               {"aud", CLIENT},
                               {"exp", 1900000000},
                               {"token_use", "id"}};
  auto with = [&](const char* key, nlohmann::json value) {
    auto claims = good;
    claims[key] = std::move(value);
    return test_support::jwt(claims);
  };
  auto without = [&](const char* key) {
    auto claims = good;
    claims.erase(key);
    return test_support::jwt(claims);
  };
  struct Case {
    std::string label;
    std::string token;
    bool accepted;
  };
  // The audience may be a list as long as the client is in it. The pool id with an added "x"
  // catches a comparison by prefix, and the expiry as text shows that a number is required, not
  // just a present claim.
  const Case cases[] = {
      {"token of the pool", test_support::jwt(good), true},
      {"audience in a list", with("aud", {"other", CLIENT}), true},
      {"not a JWT", "not.a.jwt", false},
      {"two segments", test_support::jwt(good).substr(0, test_support::jwt(good).rfind('.')), false},
      {"payload not JSON", test_support::jwt_with_payload_text("{"), false},
      {"payload a list", test_support::jwt_with_payload_text("[1]"), false},
      {"other pool", with("iss", "https://cognito-idp.eu-west-1.amazonaws.com/eu-west-1_OtherPool"), false},
      {"pool id only as a prefix", with("iss", "https://cognito-idp.eu-west-1.amazonaws.com/" + POOL + "x"), false},
      {"other client", with("aud", "client2"), false},
      {"no audience", without("aud"), false},
      {"no expiry", without("exp"), false},
      {"expiry as text", with("exp", "1900000000"), false},
      {"empty", "", false},
  };
  // Malformed tokens must give false and not an exception, which would end the loop and hide the
  // remaining cases.
  for (const auto& c : cases) EXPECT_EQ(is_pool_id_token(c.token, POOL, CLIENT), c.accepted) << c.label;
}

}  // namespace
}  // namespace vyn_sync
