/*
 * Checks the text-level rules of the AppSync Events protocol with no connection involved: deriving
 * the hosts, building the authorization and the messages to send, and interpreting what comes
 * back. The table-driven tests run their rows through one function and tag each row with
 * SCOPED_TRACE, so a failure names its input. Sent texts are compared in full, because key order
 * and spacing are part of what is tested. The tests share no state and can run in any order.
 */
#include "vyn_sync/service/lock_events/appsync_protocol.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "vyn_sync/util/uuid.hpp"

namespace vyn_sync {
namespace {

using nlohmann::json;

// The rows show what is kept and what is replaced: surrounding blanks are trimmed, the scheme
// matches in either case or may be absent, and a port survives in both results. Path and query
// give way to /event/realtime.
TEST(AppSyncHosts, DerivesTheRealtimeUrlFromTheEndpoint) {
  struct Case {
    const char* endpoint;
    const char* http_host;
    const char* url;
  } cases[] = {
      {"https://abc.appsync-api.eu-west-1.example.test/event", "abc.appsync-api.eu-west-1.example.test",
       "wss://abc.appsync-realtime-api.eu-west-1.example.test/event/realtime"},
      {"  HTTPS://abc.appsync-api.eu-west-1.example.test/other/path?x=1  ", "abc.appsync-api.eu-west-1.example.test",
       "wss://abc.appsync-realtime-api.eu-west-1.example.test/event/realtime"},
      {"https://abc.appsync-api.example.test:8443/event", "abc.appsync-api.example.test:8443",
       "wss://abc.appsync-realtime-api.example.test:8443/event/realtime"},
      {"abc.appsync-api.eu-west-1.example.test/event", "abc.appsync-api.eu-west-1.example.test",
       "wss://abc.appsync-realtime-api.eu-west-1.example.test/event/realtime"},
      // Only the first "appsync-api" becomes the real-time name.
      {"https://appsync-api.appsync-api.example.test/event", "appsync-api.appsync-api.example.test",
       "wss://appsync-realtime-api.appsync-api.example.test/event/realtime"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    const auto hosts = appsync_hosts(c.endpoint);
    EXPECT_EQ(hosts.http_host, c.http_host);
    EXPECT_EQ(hosts.url, c.url);
  }
}

// The scheme is judged before the host: the wss row also lacks a valid host name yet reports the
// HTTPS message. An endpoint without a scheme passes that step, so "/event" and the empty text
// fail on the host. "appsync-apiX" shows that a longer label is no match.
TEST(AppSyncHosts, RejectsEndpointsThatAreNotHttpsAppSyncHosts) {
  struct Case {
    const char* endpoint;
    const char* message;
  } cases[] = {
      {"http://abc.appsync-api.eu-west-1.example.test/event", "AppSync Events endpoint must use HTTPS"},
      {"wss://abc.appsync-realtime-api.eu-west-1.example.test/event", "AppSync Events endpoint must use HTTPS"},
      {"https://events.example.test/event", "AppSync Events endpoint is invalid"},
      {"https://abc.appsync-apiX.example.test/event", "AppSync Events endpoint is invalid"},
      {"/event", "AppSync Events endpoint is invalid"},
      {"", "AppSync Events endpoint is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    try {
      appsync_hosts(c.endpoint);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

// The result is used as a WebSocket subprotocol name, where "/" and "=" are not allowed, hence the
// URL alphabet without padding. The last bytes "n?>" of the first token encode to "bj8-", where
// plain Base64 would give "bj8+".
TEST(AppSyncHandshake, SubprotocolCarriesCompactAuthorizationAsUnpaddedBase64Url) {
  // Expected texts computed independently; the first contains "-", the second "_".
  const auto first = appsync_authorization("abc.appsync-api.eu-west-1.example.test", "eyJ.tok~en?>");
  EXPECT_EQ(first.dump(), R"({"host":"abc.appsync-api.eu-west-1.example.test","Authorization":"eyJ.tok~en?>"})");
  EXPECT_EQ(
      appsync_auth_subprotocol(first),
      "header-eyJob3N0IjoiYWJjLmFwcHN5bmMtYXBpLmV1LXdlc3QtMS5leGFtcGxlLnRlc3QiLCJBdXRob3JpemF0aW9uIjoiZXlKLnRva35lbj8-"
      "In0");
  EXPECT_EQ(appsync_auth_subprotocol(appsync_authorization("h.appsync-api.x", "t\xC3\xA9?")),
            "header-eyJob3N0IjoiaC5hcHBzeW5jLWFwaS54IiwiQXV0aG9yaXphdGlvbiI6InRcdTAwZTk_In0");
}

// The same authorization value is written with spaces here and without them in the subprotocol, so
// the two ways of writing must stay separate.
TEST(AppSyncMessages, SentTextsUseOrdinarySpacingInProtocolOrder) {
  EXPECT_EQ(connection_init_message(), R"({"type": "connection_init"})");
  EXPECT_EQ(assets_channel("tenant-7"), "/default/tenant-7/assets");
  EXPECT_EQ(
      subscribe_message("i", "/default/t/assets", appsync_authorization("h", "x")),
      R"({"type": "subscribe", "id": "i", "channel": "/default/t/assets", "authorization": {"host": "h", "Authorization": "x"}})");
  EXPECT_EQ(unsubscribe_message("i"), R"({"type": "unsubscribe", "id": "i"})");
}

TEST(AppSyncMessages, SubscriptionIdsAreFreshVersion4Uuids) {
  const std::regex uuid4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const auto first = random_uuid4();
  EXPECT_TRUE(std::regex_match(first, uuid4)) << first;
  EXPECT_NE(first, random_uuid4());
}

// A missing, zero, empty or null value means the default of 300 s. Other numbers are cut to whole
// milliseconds and held between 1 s and 3600 s: 2500.9 becomes 2500 ms, or 2.5 s, 500 rises to 1
// s, and -5000 does too instead of counting as missing.
TEST(AppSyncAck, KeepAliveTimeoutComesFromConnectionTimeoutMs) {
  struct Case {
    json ack;
    double seconds;
  } cases[] = {
      {json{{"type", "connection_ack"}}, 300.0},
      {json{{"type", "connection_ack"}, {"connectionTimeoutMs", 0}}, 300.0},
      {json{{"type", "connection_ack"}, {"connectionTimeoutMs", ""}}, 300.0},
      {json{{"type", "connection_ack"}, {"connectionTimeoutMs", nullptr}}, 300.0},
      {json{{"type", "connection_ack"}, {"connectionTimeoutMs", 500}}, 1.0},
      {json{{"type", "connection_ack"}, {"connectionTimeoutMs", 120000}}, 120.0},
      {json{{"type", "connection_ack"}, {"connectionTimeoutMs", "45000"}}, 45.0},
      {json{{"type", "connection_ack"}, {"connectionTimeoutMs", 2500.9}}, 2.5},
      {json{{"type", "connection_ack"}, {"connectionTimeoutMs", -5000}}, 1.0},
      {json{{"type", "connection_ack"}, {"connectionTimeoutMs", MAX_KEEP_ALIVE_TIMEOUT_MS + 1}}, 3600.0},
      {json{{"type", "connection_ack"}, {"connectionTimeoutMs", std::numeric_limits<std::int64_t>::max()}}, 3600.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ack.dump());
    EXPECT_DOUBLE_EQ(keep_alive_timeout_seconds(c.ack), c.seconds);
  }
  // These cannot be turned into a signed 64-bit count and throw, while the largest such count, in
  // the table above, is merely capped.
  for (const auto& not_whole : {json("soon"), json(1e300), json(std::numeric_limits<std::uint64_t>::max())}) {
    EXPECT_THROW(keep_alive_timeout_seconds(json{{"connectionTimeoutMs", not_whole}}), std::runtime_error) << not_whole;
  }
}

// Code and reason fall back separately: a missing code becomes 1005, and an empty reason reads
// "not provided" even beside a real code such as 1000.
TEST(AppSyncClose, SetupCloseNamesCodeAndReason) {
  EXPECT_EQ(setup_close_error(std::nullopt, ""),
            "AppSync closed during connection setup: code=1005 reason=not provided");
  EXPECT_EQ(setup_close_error(4401, "Unauthorized"),
            "AppSync closed during connection setup: code=4401 reason=Unauthorized");
  EXPECT_EQ(setup_close_error(1000, ""), "AppSync closed during connection setup: code=1000 reason=not provided");
}

// Events wrapped with this unrelated id are still accepted, so project_lock_event does not depend
// on the id. A string argument becomes JSON text, the other form an event can take.
json data_message(json event) {
  return json{{"type", "data"}, {"id", "other-subscription"}, {"event", std::move(event)}};
}

// An accepted event comes back as it was sent: the extra "by" stays and lower-case values are not
// raised. Malformed input gives nullopt instead of an exception, so the caller can skip a bad
// message.
TEST(ProjectLockEvent, AcceptsOnlyProjectLockAndUnlockEvents) {
  const json locked = {
      {"asset_type", "PROJECT"}, {"operation_type", "ASSET_LOCKED"}, {"asset_id", "p-1"}, {"by", "ann"}};
  const json lower = {{"asset_type", "project"}, {"operation_type", "asset_unlocked"}, {"asset_id", "p-2"}};
  struct Case {
    const char* name;
    json message;
    std::optional<json> accepted;
  } cases[] = {
      {"event object", data_message(locked), locked},
      {"event as JSON text, lower case", data_message(lower.dump()), lower},
      {"blank asset id",
       data_message(json{{"asset_type", "project"}, {"operation_type", "asset_locked"}, {"asset_id", "  "}}.dump()),
       std::nullopt},
      {"missing asset id", data_message(json{{"asset_type", "PROJECT"}, {"operation_type", "ASSET_LOCKED"}}),
       std::nullopt},
      {"other operation",
       data_message(json{{"asset_type", "PROJECT"}, {"operation_type", "ASSET_UPDATED"}, {"asset_id", "p"}}),
       std::nullopt},
      {"other asset type",
       data_message(json{{"asset_type", "FOLDER"}, {"operation_type", "ASSET_LOCKED"}, {"asset_id", "p"}}),
       std::nullopt},
      {"not a data message", json{{"type", "ka"}, {"event", locked}}, std::nullopt},
      {"event text not JSON", data_message("{not json"), std::nullopt},
      {"event text not an object", data_message("[1, 2]"), std::nullopt},
      {"no event", json{{"type", "data"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(project_lock_event(c.message), c.accepted);
  }
}

}  // namespace
}  // namespace vyn_sync
