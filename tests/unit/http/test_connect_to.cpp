/*
 * Checks rules that send a connection to another host and port, following the text on its way: one
 * entry is parsed, a comma-separated list is split, and the first rule that matches the target
 * supplies the destination. An empty source field matches anything, and an empty destination field
 * keeps the target's own value. The last test takes the same path from the environment variable.
 */
#include "vyn_sync/http/connect_to.hpp"

#include <gtest/gtest.h>

#include "support/env_guard.hpp"
#include "vyn_sync/util/errors.hpp"

namespace vyn_sync {
namespace {

// Square brackets keep the colons of an IPv6 address from acting as separators and are removed
// from the parsed host. Empty fields stay empty here; their meaning is settled when the rule is
// applied.
TEST(ConnectTo, ParsesEntriesOfTheCurlForm) {
  struct Case {
    const char* entry;
    ConnectToRule rule;
  } cases[] = {
      {"api.example.test:443:127.0.0.1:8443", {"api.example.test", "443", "127.0.0.1", "8443"}},
      {" api.example.test:443:127.0.0.1:8443 ", {"api.example.test", "443", "127.0.0.1", "8443"}},
      {"::localhost:", {"", "", "localhost", ""}},
      {"[::1]:443:[fe80::2]:8443", {"::1", "443", "fe80::2", "8443"}},
      {"host.example.test::other.example.test:", {"host.example.test", "", "other.example.test", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(parse_connect_to_entry(c.entry), c.rule);
  }
}

// An entry needs exactly four fields, and a port must be a number from 1 to 65535, so 0 and 65536
// both fail. A bracket must be closed and followed directly by a colon.
TEST(ConnectTo, RejectsMalformedEntries) {
  for (const char* entry :
       {"", "host:443:127.0.0.1", "host:443:127.0.0.1:8443:9", "host:https:127.0.0.1:8443", "host:443:127.0.0.1:0",
        "host:443:127.0.0.1:65536", "[::1:443:127.0.0.1:8443", "[::1]x:443:127.0.0.1:8443"}) {
    SCOPED_TRACE(entry);
    try {
      parse_connect_to_entry(entry);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArgument& error) {
      EXPECT_STREQ(error.what(), ("Invalid connect-to entry: " + std::string(entry)).c_str());
    }
  }
}

TEST(ConnectTo, SplitsCommaSeparatedEntriesAndDropsBlankOnes) {
  EXPECT_EQ(split_connect_to_entries(" a:1:b:2 , ,c:3:d:4,"), (std::vector<std::string>{"a:1:b:2", "c:3:d:4"}));
  EXPECT_TRUE(split_connect_to_entries("  ").empty());
}

TEST(ConnectTo, FirstMatchingRuleChoosesTheDestination) {
  // Order matters: for port 443 the first two rules both match ws.example.test, and the first one
  // wins. Port 444 falls through to the second. The third rule names no host on either side, so it
  // changes the port alone.
  auto rules = parse_connect_to(
      "ws.example.test:443:127.0.0.1:9001, ws.example.test::127.0.0.2:, :8443::9003, any.example.test:443:10.0.0.1:");
  struct Case {
    HostPort target;
    HostPort destination;
  } cases[] = {
      {{"ws.example.test", "443"}, {"127.0.0.1", "9001"}},
      {{"WS.Example.TEST", "443"}, {"127.0.0.1", "9001"}},  // host names ignore case
      {{"ws.example.test", "444"}, {"127.0.0.2", "444"}},   // empty port matches any, kept
      {{"other.example.test", "8443"}, {"other.example.test", "9003"}},
      {{"any.example.test", "443"}, {"10.0.0.1", "443"}},
      {{"none.example.test", "443"}, {"none.example.test", "443"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.host + ":" + c.target.port);
    EXPECT_EQ(apply_connect_to(rules, c.target), c.destination);
  }
}

TEST(ConnectTo, ReadsTheEnvironmentVariable) {
  {
    test_support::EnvGuard rules(CONNECT_TO_ENVIRONMENT_VARIABLE, "ws.example.test:443:127.0.0.1:9001,x:1:y:2");
    EXPECT_EQ(connect_to_entries_from_environment(),
              (std::vector<std::string>{"ws.example.test:443:127.0.0.1:9001", "x:1:y:2"}));
    EXPECT_EQ(connect_destination({"ws.example.test", "443"}), (HostPort{"127.0.0.1", "9001"}));
  }
  {
    test_support::EnvGuard rules(CONNECT_TO_ENVIRONMENT_VARIABLE, "broken");
    // A malformed entry surfaces when a destination is looked up; it is not skipped in favour of a
    // direct connection.
    EXPECT_THROW(connect_destination({"ws.example.test", "443"}), InvalidArgument);
  }
  // With the variable unset there are no rules, and the target comes back unchanged.
  test_support::EnvGuard rules(CONNECT_TO_ENVIRONMENT_VARIABLE, std::nullopt);
  EXPECT_TRUE(connect_to_entries_from_environment().empty());
  EXPECT_EQ(connect_destination({"ws.example.test", "443"}), (HostPort{"ws.example.test", "443"}));
}

}  // namespace
}  // namespace vyn_sync
