/*
 * Checks which token texts yield a JSON object from extract_jwt_payload. A table of labelled
 * tokens feeds one parameterized test, and a token whose payload is not a readable JSON object
 * must give an empty object, not null and not an exception.
 */
#include <gtest/gtest.h>

#include "support/jwt_fixture.hpp"
#include "vyn_sync/auth/jwt_payload.hpp"

namespace vyn_sync {
namespace {

using test_support::jwt_with_payload_text;

struct PayloadCase {
  std::string label;
  std::string token;
  nlohmann::json expected;
};

class JwtPayload : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(JwtPayload, ReadsObjectsAndNothingElse) {
  EXPECT_EQ(extract_jwt_payload(GetParam().token), GetParam().expected);
}

std::vector<PayloadCase> payload_cases() {
  // 22 bytes of JSON: its base64 form needs "==" padding, which JWTs omit.
  const std::string object_text = R"({"sub":"u1","exp":100})";
  const nlohmann::json object = {{"sub", "u1"}, {"exp", 100}};
  auto token = jwt_with_payload_text(object_text);
  auto dot = token.find('.');
  // Cuts out the text between the first and the second dot, so that the padded and two-segment
  // cases can be built by hand around the same payload.
  auto payload_segment = token.substr(dot + 1, token.find('.', dot + 1) - dot - 1);
  const auto empty = nlohmann::json::object();
  return {
      {"unpadded", token, object},
      {"padded", "h." + payload_segment + "==.s", object},
      {"url_safe_alphabet", jwt_with_payload_text(R"({"k":"\u00ff\u00fe?>"})"), {{"k", "\u00ff\u00fe?>"}}},
      {"two_segments", "h." + payload_segment, object},
      {"blanks_around", "\n " + token + " \t", object},
      {"array_payload", jwt_with_payload_text("[1,2]"), empty},
      {"string_payload", jwt_with_payload_text("\"text\""), empty},
      {"not_json", jwt_with_payload_text("{not json"), empty},
      {"not_base64", "h.@@@@.s", empty},
      {"no_dot", "opaque-refresh-token", empty},
      {"empty", "   ", empty},
  };
}

// The label becomes part of the test name, so it must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, JwtPayload, ::testing::ValuesIn(payload_cases()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace vyn_sync
