#include <gtest/gtest.h>

#include "support/env_guard.hpp"
#include "vyn_sync/http/connect_to.hpp"
#include "vyn_sync/http/http_client.hpp"
#include "vyn_sync/http/http_transport_error.hpp"

namespace vyn_sync {
namespace {

using test_support::EnvGuard;

TEST(FormUrlencode, EscapesEverythingButUnreservedCharactersInOrder) {
  EXPECT_EQ(form_urlencode({{"grant_type", "refresh_token"}, {"refresh_token", "a+b/c=d&e f~_.-"}, {"k", ""}}),
            "grant_type=refresh_token&refresh_token=a%2Bb%2Fc%3Dd%26e%20f~_.-&k=");
  EXPECT_EQ(form_urlencode({{"n\xC3\xA4me", "\xE2\x82\xAC"}}), "n%C3%A4me=%E2%82%AC");
  EXPECT_EQ(form_urlencode({}), "");
}

TEST(HttpResponse, StatusTextAndHeaders) {
  HttpResponse response{
      400, "Bad Request", {{"Content-Type", "a"}, {"x-amzn-errortype", "b"}, {"X-Amzn-ErrorType", "c"}}, ""};
  EXPECT_EQ(response.status_text(), "400 Bad Request");
  EXPECT_EQ(response.header("content-type"), "a");
  EXPECT_EQ(response.header("X-AMZN-ERRORTYPE"), "c");  // the last one wins
  EXPECT_EQ(response.header("missing"), std::nullopt);

  response.reason = "";  // HTTP/2 answers have no reason phrase
  EXPECT_EQ(response.status_text(), "400 Bad Request");
  response.status = 599;
  EXPECT_EQ(response.status_text(), "599");
}

// Port 9 on loopback is closed on test machines: the request fails here,
// and the error says so instead of looking like an answer.
TEST(HttpPost, RefusedConnectionIsATransportError) {
  EnvGuard connect_to(CONNECT_TO_ENVIRONMENT_VARIABLE, "refused.example.com:443:127.0.0.1:9");
  try {
    http_post_form("https://refused.example.com/oauth2/token", {{"a", "b"}});
    FAIL() << "no error";
  } catch (const HttpTransportError& error) {
    EXPECT_EQ(error.kind(), HttpTransportError::Kind::connection);
    EXPECT_NE(std::string(error.what()).find("127.0.0.1"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace vyn_sync
