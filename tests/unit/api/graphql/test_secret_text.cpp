// A password echoed back by a peer stays out of the log in every form a
// JSON writer can give it.
#include "vyn_sync/api/graphql/secret_text.hpp"

#include <gtest/gtest.h>

#include "vyn_sync/util/json_text.hpp"

namespace vyn_sync {
namespace {

using nlohmann::json;

const std::vector<std::string> AWKWARD_PASSWORDS = {"plain-Passw0rd", "quo\"te",   "back\\slash",
                                                    "pässwört€",      "tab\there", "emoji😀x"};

TEST(WithoutSecret, RemovesTheSecretAsTypedAndJsonEscaped) {
  for (const auto& password : AWKWARD_PASSWORDS) {
    EXPECT_EQ(without_secret("pw " + password + ".", password), "pw <redacted>.");
    const json echoed = {{"message", "invalid value {password: " + password + "}"}};
    for (const auto& text : {echoed.dump(), echoed.dump(-1, ' ', true), json_text(echoed, 2)}) {
      auto scrubbed = json::parse(without_secret(text, password));  // still JSON
      EXPECT_EQ(scrubbed["message"], "invalid value {password: <redacted>}") << text;
    }
  }
  EXPECT_EQ(without_secret("nothing to hide", ""), "nothing to hide");
  EXPECT_EQ(without_secret("aaaa", "aa"), "<redacted><redacted>");
}

TEST(WithoutSecret, RedactsParsedJsonInTextsAndKeys) {
  const json value = {{"errors", {{{"message", "bad pässwört"}}}}, {"pässwört", 3}, {"count", 2}};
  EXPECT_EQ(json_without_secret(value, "pässwört"),
            (json{{"errors", {{{"message", "bad <redacted>"}}}}, {"<redacted>", 3}, {"count", 2}}));
}

// A body that escapes the secret its own way ("\/", upper-case hex, escaped
// ASCII letters) is caught once parsed; other bodies are logged as they came.
TEST(BodyWithoutSecret, ParsesJsonBodiesThatHideTheSecretInOddEscapes) {
  const std::string password = "a/b\xc3\xa9";  // "a/bé"
  EXPECT_EQ(body_without_secret(R"({"echo":"\u0061\/b\u00E9"})", password), R"({"echo":"<redacted>"})");
  EXPECT_EQ(body_without_secret("not json: a/bé!", password), "not json: <redacted>!");
  EXPECT_EQ(body_without_secret(R"({ "ok" : true })", password), R"({ "ok" : true })");
}

}  // namespace
}  // namespace vyn_sync
