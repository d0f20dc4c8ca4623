// `sync-cli events` against a scripted service: where it starts, the lines
// a person reads, the JSON lines a script reads, and a service without the
// event stream.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/run.hpp"
#include "support/control_peer.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace vyn_sync::cli {
namespace {

using Json = nlohmann::json;

// One batch of three consecutive events, ids 6 to 8, so it is a valid answer to a request that
// starts after id 5. The byte counts are chosen to print as round figures: 1572864 is 1.5 times
// 1048576 and 4194304 is 4 times, giving "1.5 MiB of 4.0 MiB".
const Json EVENTS = {
    {"events",
     {{{"id", 6}, {"time", "2026-12-19T23:10:00.123Z"}, {"type", "sync_started"}, {"data", {{"trigger", "manual"}}}},
      {{"id", 7},
       {"time", "2026-12-19T23:10:01.000Z"},
       {"type", "progress"},
       {"data",
        {{"project_id", "p1"},
         {"project_name", "Press Control"},
         {"versions_done", 1},
         {"versions_total", 3},
         {"bytes_done", 1572864},
         {"bytes_total", 4194304}}}},
      {{"id", 8},
       {"time", "2026-12-19T23:10:02.000Z"},
       {"type", "lock_changed"},
       {"data", {{"project_id", "p1"}, {"locked", true}, {"holder", "WEB_EDITOR"}}}}}},
    {"last_id", 8},
    {"behind", false}};

class EventsCommandTest : public ::testing::Test {
 protected:
  // Puts the subcommand first and this fixture's peer port last, so a test names just the options
  // it is about. Output of several runs within one test piles up in the same streams.
  int run_events(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "events");
    arguments.insert(arguments.end(), {"--port", std::to_string(peer_.port())});
    return run(arguments, {in_, out_, err_});
  }

  test_support::TempDir home_;
  // Must be declared after home_, because members are initialised in declaration order and this
  // one reads home_'s path.
  test_support::EnvGuard home_variable_{"SYNC_CLIENT_HOME", home_.path().string()};
  // Shown times are bare clock times, so a fixed zone keeps 23:10:00Z printing as 23:10:00 on any
  // machine.
  test_support::EnvGuard zone_{"TZ", "UTC0"};
  test_support::ControlPeer peer_;
  std::istringstream in_;
  std::ostringstream out_, err_;
};

TEST_F(EventsCommandTest, StartsAtTheNewestEventAndShowsEachAsALine) {
  // Without --since there are two requests: the first learns last_id 5, the second asks for what
  // came after it.
  peer_.route_json("GET", "/events?since=0&timeout=0", {{"events", Json::array()}, {"last_id", 5}, {"behind", false}});
  peer_.route_json("GET", "/events?since=5&timeout=0", EVENTS);
  ASSERT_EQ(run_events({}), 0) << err_.str();
  EXPECT_EQ(out_.str(),
            "23:10:00  Sync started (manual)\n"
            "23:10:01  Syncing Press Control: versions 1/3, 1.5 MiB of 4.0 MiB\n"
            "23:10:02  p1 locked by WEB_EDITOR\n");
  // Asked without a token file, none was made.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "data"));
}

TEST_F(EventsCommandTest, JsonLinesCarryEachEventAsTheServiceSentIt) {
  peer_.route_json("GET", "/events?since=5&timeout=0", EVENTS);
  ASSERT_EQ(run_events({"--since", "5", "--json"}), 0) << err_.str();
  std::istringstream lines(out_.str());
  std::string line;
  std::vector<Json> seen;
  while (std::getline(lines, line)) seen.push_back(Json::parse(line));
  // Compares parsed values, so the order of keys within a line does not matter.
  EXPECT_EQ(seen, EVENTS["events"].get<std::vector<Json>>());
}

TEST_F(EventsCommandTest, MissedEventsAndAMissingStreamAreTold) {
  peer_.route_json("GET", "/events?since=99&timeout=0", {{"events", Json::array()}, {"last_id", 3}, {"behind", true}});
  ASSERT_EQ(run_events({"--since", "99"}), 0);
  EXPECT_NE(err_.str().find("some events were missed"), std::string::npos);

  // Drops the first run's warning; the next check compares the whole text.
  err_.str("");
  EXPECT_EQ(run_events({"--since", "1"}), 1);  // the peer answers 404 for a path it was not given
  EXPECT_EQ(err_.str(), "This sync-service has no event stream; update it.\n");
  // A value that is no number is a usage error, with exit code 2 instead of the 1 for a failed
  // request.
  EXPECT_EQ(run_events({"--since", "soon"}), 2);
}

}  // namespace
}  // namespace vyn_sync::cli
