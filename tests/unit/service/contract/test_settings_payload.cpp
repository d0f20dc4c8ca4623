/*
 * Covers both directions between SyncSettings and JSON, and the value conversions for request
 * bodies. settings_payload turns settings into an answer that leaves out every secret;
 * settings_from_payload fills in defaults, converts loosely typed values and throws
 * InvalidArgument for what it cannot convert. The last two tests call integer_or,
 * integer_unless_false and truth_value directly, where missing, null and false-like values are
 * told apart.
 */
#include <gtest/gtest.h>

#include "vyn_sync/config/api_endpoints.hpp"
#include "vyn_sync/service/contract/request_values.hpp"
#include "vyn_sync/service/contract/settings_payload.hpp"
#include "vyn_sync/util/errors.hpp"

namespace vyn_sync {
namespace {

using nlohmann::json;

TEST(SettingsPayload, CarriesNoSecretAndKeepsTheKeyOrder) {
  SyncSettings settings;
  settings.username = "ada@example.com";
  // Both passwords contain the word "secret", so one search through the dumped text below finds
  // either of them.
  settings.password = "login secret";
  settings.network_password = "share secret";
  settings.mfa_session = "session";
  settings.mfa_code = "123456";
  settings.api_url = "https://api.example.test";
  settings.storage_type = 1;
  settings.sync_interval = 0;
  auto payload = settings_payload(settings);
  std::vector<std::string> keys;
  for (const auto& item : payload.items()) keys.push_back(item.key());
  // The exact list also proves that the two passwords and both mfa keys are absent as keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"username", "auth_mode", "api_url", "storage_type", "local_path",
                                            "network_path", "network_domain", "network_username", "cloud_site",
                                            "cloud_library", "sync_interval", "bandwidth_limit_kib_per_second"}));
  EXPECT_EQ(payload.dump().find("secret"), std::string::npos);
  EXPECT_EQ(payload.dump().find("123456"), std::string::npos);
  EXPECT_EQ(payload["storage_type"], 1);
  EXPECT_EQ(payload["sync_interval"], 0);
}

TEST(SettingsPayload, InputDefaultsForAnEmptyBody) {
  // An empty object is valid input: each key is optional.
  SyncSettings settings = settings_from_payload(json::object());
  EXPECT_EQ(settings.api_url, DEFAULT_SYNC_API_URL);
  EXPECT_EQ(settings.storage_type, 0);
  EXPECT_EQ(settings.sync_interval, 30);
  EXPECT_EQ(settings.username, "");
  EXPECT_EQ(settings.password, "");
  // A front end that does not know the cap must not lift it by saving.
  EXPECT_EQ(settings.bandwidth_limit_kib_per_second, BANDWIDTH_LIMIT_UNCHANGED);
  // An explicit 0 is kept as 0, which sets it apart from a missing key.
  EXPECT_EQ(settings_from_payload(json{{"bandwidth_limit_kib_per_second", 0}}).bandwidth_limit_kib_per_second, 0);
}

TEST(SettingsPayload, InputConvertsEachKey) {
  SyncSettings settings = settings_from_payload(json::parse(R"({
      "username": " ada ", "password": " pw ", "auth_mode": "password", "api_url": "  https://api.example.test// ",
      "storage_type": "1", "local_path": 42, "network_path": null, "network_domain": "CORP",
      "network_username": "svc", "network_password": "share pw", "cloud_site": 1.5, "cloud_library": "lib",
      "sync_interval": 0, "mfa_session": "s", "mfa_code": "123456"})"));
  EXPECT_EQ(settings.username, " ada ");  // text is not trimmed
  EXPECT_EQ(settings.password, " pw ");
  EXPECT_EQ(settings.api_url, "https://api.example.test");
  EXPECT_EQ(settings.storage_type, 1);
  EXPECT_EQ(settings.local_path, "42");  // a number becomes its decimal text
  // For text, null counts as empty and is not an error.
  EXPECT_EQ(settings.network_path, "");
  EXPECT_EQ(settings.network_password, "share pw");
  EXPECT_EQ(settings.cloud_site, "1.5");
  EXPECT_EQ(settings.sync_interval, 0);  // 0 stays 0
  EXPECT_EQ(settings.mfa_session, "s");
  EXPECT_EQ(settings.mfa_code, "123456");
}

TEST(SettingsPayload, StorageTypeIsZeroForEveryFalseValue) {
  // Each entry is JSON source text, so "\"\"" stands for an empty string and "[]" for an empty
  // list.
  for (const char* value : {"null", "false", "0", "\"\"", "[]"}) {
    json body = json::parse(std::string(R"({"storage_type": )") + value + "}");
    EXPECT_EQ(settings_from_payload(body).storage_type, 0) << value;
  }
}

TEST(SettingsPayload, InputThatCannotBeConvertedIsInvalid) {
  // Null is refused for sync_interval although storage_type takes it as 0. The text "12.5" is
  // refused because text must be a whole number, and 1e20 is beyond the range of a 64-bit integer.
  const char* bodies[] = {
      R"({"sync_interval": "abc"})",
      R"({"sync_interval": null})",
      R"({"sync_interval": "12.5"})",
      R"({"sync_interval": 1e20})",
      R"({"storage_type": "two"})",
      R"({"username": ["ada"]})",
      R"({"password": {"x": 1}})",
      R"({"api_url": true})",
      R"({"bandwidth_limit_kib_per_second": -5})",
      R"({"bandwidth_limit_kib_per_second": "fast"})",
  };
  for (const char* body : bodies) {
    EXPECT_THROW(settings_from_payload(json::parse(body)), InvalidArgument) << body;
  }
  // The body itself must be an object; even an empty array is refused.
  EXPECT_THROW(settings_from_payload(json::array()), InvalidArgument);
}

TEST(RequestValues, IntegersFollowTheirMissingAndFalseRules) {
  json body = json::parse(R"({"zero": 0, "text": " 7 ", "fraction": -2.9, "flag": true, "null": null})");
  EXPECT_EQ(integer_or(body, "zero", 3), 0);
  EXPECT_EQ(integer_or(body, "missing", 3), 3);
  EXPECT_EQ(integer_or(body, "text", 3), 7);
  // A fraction is cut towards zero: -2.9 gives -2, where rounding down would give -3.
  EXPECT_EQ(integer_or(body, "fraction", 3), -2);
  EXPECT_EQ(integer_or(body, "flag", 3), 1);
  // The fallback is for a missing key only. A key that is present with null is an error.
  EXPECT_THROW(integer_or(body, "null", 3), InvalidArgument);
  // Here 0 and null also select the fallback, so this function cannot return a 0 the sender wrote
  // unless the fallback is 0.
  EXPECT_EQ(integer_unless_false(body, "zero", 3), 3);
  EXPECT_EQ(integer_unless_false(body, "null", 3), 3);
  EXPECT_EQ(integer_unless_false(body, "text", 3), 7);
}

TEST(RequestValues, TruthValueIsTruthiness) {
  for (const char* value : {"false", "null", "0", "0.0", "\"\"", "[]", "{}"}) {
    EXPECT_FALSE(truth_value(json::parse(value))) << value;
  }
  // Text counts as true when it is not empty, whatever it says, so "false" and "0" are true. Lists
  // and objects likewise go by whether they have an element.
  for (const char* value : {"true", "1", "-1", "0.5", "\"false\"", "\"0\"", "[0]", "{\"a\": null}"}) {
    EXPECT_TRUE(truth_value(json::parse(value))) << value;
  }
}

}  // namespace
}  // namespace vyn_sync
