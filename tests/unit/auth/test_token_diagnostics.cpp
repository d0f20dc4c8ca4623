/*
 * Checks what token_diagnostics tells about a token without showing it, and how
 * token_claim_differences compares two tokens. Both give the values of a limited set of claims,
 * called safe in the tests; for other claims the diagnostics list the name but not the value.
 * keys_of reads the keys in stored order, so a test can pin the order of the output as well as its
 * content.
 */
#include <gtest/gtest.h>

#include "support/jwt_fixture.hpp"
#include "vyn_sync/auth/token_diagnostics.hpp"

namespace vyn_sync {
namespace {

using test_support::jwt;

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST(TokenDiagnostics, AbsentToken) {
  EXPECT_EQ(token_diagnostics(""), nlohmann::ordered_json({{"present", false}}));
  EXPECT_EQ(token_diagnostics(" \n\t"), nlohmann::ordered_json({{"present", false}}));
}

TEST(TokenDiagnostics, OpaqueTokenGivesFingerprintOnly) {
  // Blanks are cut before measuring: six characters go in, but length and hash are those of the
  // three in "abc".
  auto diagnostics = token_diagnostics("  abc ");
  EXPECT_EQ(keys_of(diagnostics), (std::vector<std::string>{"present", "sha256", "length", "jwt_decoded"}));
  EXPECT_EQ(diagnostics["present"], true);
  EXPECT_EQ(diagnostics["sha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(diagnostics["length"], 3);
  EXPECT_EQ(diagnostics["jwt_decoded"], false);
}

TEST(TokenDiagnostics, CopiesOnlySafeClaimsInTheirOrder) {
  auto token = jwt({{"exp", 200},
                    {"custom:tenantId", "t-1"},
                    {"sub", "user-1"},
                    {"phone_number", "+10000000000"},
                    {"cognito:groups", {"admins"}},
                    {"at_hash", "secret-ish"}});
  auto diagnostics = token_diagnostics(token);
  EXPECT_EQ(diagnostics["length"], token.size());
  EXPECT_EQ(diagnostics["jwt_decoded"], true);
  // This order is neither the one given, where exp came first, nor alphabetical, where sub would
  // come last.
  EXPECT_EQ(keys_of(diagnostics["claims"]),
            (std::vector<std::string>{"sub", "cognito:groups", "custom:tenantId", "exp"}));
  EXPECT_EQ(diagnostics["claims"]["cognito:groups"], nlohmann::ordered_json({"admins"}));
  EXPECT_EQ(diagnostics["claim_keys"],
            nlohmann::ordered_json({"at_hash", "cognito:groups", "custom:tenantId", "exp", "phone_number", "sub"}));
  // Searching the whole dump catches a value that leaks through any field. The check on the
  // token's first 20 characters also catches a shortened copy of it.
  auto text = diagnostics.dump();
  for (const char* hidden : {"+10000000000", "secret-ish", "c2lnbmF0dXJl"})
    EXPECT_EQ(text.find(hidden), std::string::npos);
  EXPECT_EQ(text.find(token.substr(0, 20)), std::string::npos);
}

TEST(TokenClaimDifferences, ReportsChangedSafeClaimsOnly) {
  nlohmann::json claims = {{"sub", "user-1"}, {"iat", 100}, {"exp", 200}, {"jti", "a"}};
  auto previous = jwt(claims);
  auto refreshed_claims = claims;
  refreshed_claims["iat"] = 300;
  refreshed_claims["exp"] = 400;
  refreshed_claims["jti"] = "b";  // not a safe claim: never reported

  EXPECT_EQ(token_claim_differences(previous, jwt(refreshed_claims)),
            nlohmann::json(
                {{"exp", {{"previous", 200}, {"refreshed", 400}}}, {"iat", {{"previous", 100}, {"refreshed", 300}}}}));
  // Equal tokens give an empty object, not null.
  EXPECT_EQ(token_claim_differences(previous, previous), nlohmann::json::object());
}

TEST(TokenClaimDifferences, MissingClaimsCountAsNull) {
  auto with_tenant = jwt({{"sub", "u"}, {"custom:tenantId", "t-1"}});
  auto without_tenant = jwt({{"sub", "u"}, {"email", "a@example.com"}});
  EXPECT_EQ(token_claim_differences(with_tenant, without_tenant),
            nlohmann::json({{"custom:tenantId", {{"previous", "t-1"}, {"refreshed", nullptr}}},
                            {"email", {{"previous", nullptr}, {"refreshed", "a@example.com"}}}}));
  // An opaque token has no claims to read, so both claims of the other token, sub and
  // custom:tenantId, count as changed from null.
  EXPECT_EQ(token_claim_differences("opaque", with_tenant).size(), 2u);
}

}  // namespace
}  // namespace vyn_sync
