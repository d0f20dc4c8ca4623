// The GraphQL manager's rules that need no network: the log sanitiser, the
// deployment label, construction with and without credentials, and the
// documents' shape. Everything on the wire is tested end to end against the
// cloud stand-in (tests/e2e/test_graphql_api.py).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/env_guard.hpp"
#include "support/file_helpers.hpp"
#include "support/temp_dir.hpp"
#include "vyn_sync/api/graphql/documents.hpp"
#include "vyn_sync/api/graphql/graphql_api_manager.hpp"
#include "vyn_sync/config/api_endpoints.hpp"

namespace vyn_sync {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// One table row: `value` is sanitised as if it were held under `key`, with an empty key for a
// payload that has no name of its own. The label becomes part of the test's name, so it must be
// unique and made of letters, digits and underscores.
struct SanitizeCase {
  std::string label;
  json value;
  std::string key;
  json expected;
};

class Sanitize : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(Sanitize, RedactsSecretsWhateverTheirShape) {
  EXPECT_EQ(GraphQLManager::_sanitize_graphql_value(GetParam().value, GetParam().key), GetParam().expected);
}

// The link is recognised by its own text, not by the key it sits under: the cases below put it
// under "uploadUrl" and "note" and expect the same marker for both.
const std::string PRESIGNED = "https://s3.example.com/o?X-Amz-Algorithm=AWS4&X-Amz-Signature=abc123";

// A secret key replaces its value whatever the type: the number 5, the object under idToken and a
// whole list each become one "<redacted>" string. Key matching ignores case and underscores, so
// ID_TOKEN and pass_word count as secret. The key "names" is not secret, so its list is walked and
// just the inner "secret" is replaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sanitize,
    ::testing::Values(
        SanitizeCase{"secret_keys_at_any_depth",
                     {{"input", {{"username", "u"}, {"password", "p"}}},
                      {"refresh_token", "r"},
                      {"idToken", {{"nested", 1}}},
                      {"Authorization", "Bearer x"},
                      {"client_secret", 5},
                      {"downloadUrl", "plain"}},
                     "",
                     {{"input", {{"username", "u"}, {"password", "<redacted>"}}},
                      {"refresh_token", "<redacted>"},
                      {"idToken", "<redacted>"},
                      {"Authorization", "<redacted>"},
                      {"client_secret", "<redacted>"},
                      {"downloadUrl", "<redacted>"}}},
        SanitizeCase{"key_normalised_without_underscores",
                     {{"ID_TOKEN", "t"}, {"pass_word", "p"}},
                     "",
                     {{"ID_TOKEN", "<redacted>"}, {"pass_word", "<redacted>"}}},
        SanitizeCase{"list_under_secret_key_redacted_whole", json::array({"a", "b"}), "tokens", "<redacted>"},
        SanitizeCase{"list_elements_inherit_the_key",
                     {{"tokens", {"a", "b"}}, {"names", {"a", {{"secret", 1}}}}},
                     "",
                     {{"tokens", "<redacted>"}, {"names", {"a", {{"secret", "<redacted>"}}}}}},
        SanitizeCase{"presigned_url_under_any_key",
                     {{"uploadUrls", {{{"partNumber", 1}, {"uploadUrl", PRESIGNED}}}}, {"note", PRESIGNED}},
                     "",
                     {{"uploadUrls", {{{"partNumber", 1}, {"uploadUrl", "<redacted-presigned-url>"}}}},
                      {"note", "<redacted-presigned-url>"}}},
        SanitizeCase{"plain_values_kept",
                     {{"projectId", "p1"}, {"n", 3}, {"ok", true}, {"none", nullptr}},
                     "",
                     {{"projectId", "p1"}, {"n", 3}, {"ok", true}, {"none", nullptr}}}),
    [](const auto& info) { return info.param.label; });

// A payload far deeper than any stack could walk: the sanitiser must neither
// overflow nor lose the secrets at the bottom.
TEST(SanitizeDeepPayload, WalksWithoutTheCallStack) {
  // Each level adds an object and an array, so 200,000 levels make 400,000 nested containers.
  constexpr int DEPTH = 200'000;
  json payload = {{"password", "p"}};
  // Moving the payload into its new wrapper keeps a level cheap; a copy would walk the whole tree
  // built so far, and by recursion.
  for (int level = 0; level < DEPTH; ++level) payload = json{{"a", json::array({std::move(payload)})}};
  auto sanitised = GraphQLManager::_sanitize_graphql_value(payload);
  // Going down by pointer avoids copying subtrees. The const operator[] requires the key to exist,
  // so this loop has to mirror the shape built above.
  const json* bottom = &sanitised;
  for (int level = 0; level < DEPTH; ++level) bottom = &(*bottom)["a"][0];
  EXPECT_EQ((*bottom)["password"], "<redacted>");
}

struct DeploymentCase {
  std::string label;
  std::string api_url;
  std::string expected;
};

class DeploymentName : public ::testing::TestWithParam<DeploymentCase> {};

TEST_P(DeploymentName, NamesTheDeploymentOfTheApiHost) {
  // Keeps a brand set in the environment of whoever runs the tests from influencing the label.
  test_support::EnvGuard brand(BRAND_ENV_VAR, std::nullopt);
  GraphQLManager manager("user", "", std::string("token"), GetParam().api_url);
  EXPECT_EQ(manager._deployment_name(), GetParam().expected);
}

// A trailing slash does not matter for a known host. For an unknown one the label carries the host
// in lower case and without its path; an address without a scheme yields no host, so the label is
// plain "unknown".
INSTANTIATE_TEST_SUITE_P(Cases, DeploymentName,
                         ::testing::Values(DeploymentCase{"test", TEST_SYNC_API_URL + "/", "test"},
                                           DeploymentCase{"prod", DEFAULT_SYNC_API_URL, "prod"},
                                           DeploymentCase{"other_host", "https://API.Other.example.org/x",
                                                          "unknown:api.other.example.org"},
                                           DeploymentCase{"no_scheme", "api.other.example.org", "unknown"},
                                           DeploymentCase{"empty", "", "unknown"}),
                         [](const auto& info) { return info.param.label; });

// Construction only logs in when it has no token; the closed port makes any
// request fail loudly.
TEST(GraphQLManagerConstruction, LogsInOnlyWithoutTokenAndOnlyWithCredentials) {
  // Declared outside the inner block so that the folder, and the log in it, still exist when the
  // file is read back.
  test_support::TempDir dir;
  std::string log_path;
  {
    // Unencrypted, since the checks at the end search the file for readable text.
    LoggingManager logging("sync_client", dir.path(), LogLevel::debug, 100, 5, /*encrypted=*/false);
    log_path = logging.get_log_file_path();
    // The held token wins over the credentials: with a password present as well, no request is
    // made. The stored address loses its trailing slash.
    GraphQLManager with_token("user", "secret-pw", std::string("held-token"), "https://127.0.0.1:9/", Logger());
    EXPECT_EQ(with_token.access_token(), "held-token");
    EXPECT_EQ(with_token.api_url(), "https://127.0.0.1:9");
    EXPECT_EQ(with_token.download_idle_timeout_seconds(), 20);

    // With neither token nor password the login is skipped rather than failed: the token stays
    // empty, even when asked for through get_access_token(), and no error is recorded.
    GraphQLManager without_password("user", "", std::nullopt, "https://127.0.0.1:9", Logger());
    EXPECT_EQ(without_password.access_token(), "");
    EXPECT_EQ(without_password.get_access_token(), "");
    EXPECT_EQ(without_password.last_error(), "");

    // Credentials without a token do start a login, and its transport error leaves the
    // constructor.
    EXPECT_THROW(GraphQLManager("user", "secret-pw", std::nullopt, "https://127.0.0.1:9", Logger()),
                 HttpTransportError);
    logging.close();
  }
  auto log = test_support::read_file(log_path);
  // The first text comes from the manager without a password, the next two from the failed login,
  // whose request is logged with the password replaced.
  EXPECT_THAT(log, HasSubstr("GraphQL authentication skipped due to missing credentials or api_url"));
  EXPECT_THAT(log, HasSubstr("TLS runtime diagnostics [graphql_authentication_failure]"));
  EXPECT_THAT(log, HasSubstr("\"password\": \"<redacted>\""));
  EXPECT_THAT(log, Not(HasSubstr("secret-pw")));
  EXPECT_THAT(log, Not(HasSubstr("held-token")));
}

// The logging manager is live at debug level, so an empty file shows that a GraphQLManager built
// without a Logger stays silent, both when it skips the login and when a query without a token
// gives an empty list.
TEST(GraphQLManagerConstruction, WithoutLoggerWritesNothing) {
  test_support::TempDir dir;
  std::string log_path;
  {
    LoggingManager logging("sync_client", dir.path(), LogLevel::debug, 100, 5, /*encrypted=*/false);
    log_path = logging.get_log_file_path();
    GraphQLManager quiet("user", "", std::nullopt, "https://127.0.0.1:9");
    EXPECT_TRUE(quiet.get_all_groups().empty());
    logging.close();
  }
  EXPECT_EQ(test_support::read_file(log_path), "");
}

// The search resumes one character after the last hit, so overlapping matches count too: "aa"
// occurs twice in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(GraphQLDocuments, GroupQueriesNestTenLevelsOfSubGroups) {
  auto user_groups = graphql_documents::read_all_user_groups(GraphQLManager::GROUP_QUERY_DEPTH);
  auto resource_groups = graphql_documents::read_all_resource_groups(GraphQLManager::GROUP_QUERY_DEPTH);
  EXPECT_EQ(occurrences(user_groups, "subGroups"), 10u);
  EXPECT_EQ(occurrences(resource_groups, "subGroups"), 10u);
  // One more than subGroups: the top level has its own fullPaths, and each of the ten nested
  // levels adds another.
  EXPECT_EQ(occurrences(resource_groups, "fullPaths"), 11u);
  // Being a prefix, "fullPath" would also match "fullPaths", so zero rules out both fields.
  EXPECT_EQ(occurrences(user_groups, "fullPath"), 0u);
  EXPECT_EQ(occurrences(user_groups, "{"), occurrences(user_groups, "}"));
}

}  // namespace
}  // namespace vyn_sync
