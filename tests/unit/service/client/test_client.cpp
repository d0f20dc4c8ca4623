// The control-interface client against a scripted peer: what it sends, and
// how each kind of answer or failure reaches the caller.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <fstream>

#include "support/control_peer.hpp"
#include "support/temp_dir.hpp"
#include "vyn_sync/service/client/client.hpp"
#include "vyn_sync/service/client/errors.hpp"

namespace vyn_sync {
namespace {

using test_support::ControlPeer;
using Json = nlohmann::ordered_json;

// Gives each test its own service folder with a token file and its own scripted peer. A test first
// scripts the peer's routes, then calls through client(), then looks at the recorded request or at
// the returned value.
class ServiceClientTest : public ::testing::Test {
 protected:
  // Every test starts with a token in place; the tests about a missing token remove it first. The
  // line break is there on purpose, since the header must come out without it.
  void SetUp() override { write_token("token-one\n"); }

  // Opening the stream truncates the file, so a second call replaces the earlier token as a whole.
  void write_token(const std::string& text) {
    std::filesystem::create_directories(paths_.data_dir());
    std::ofstream(paths_.ipc_token_path()) << text;
  }

  // Port 0 stands for the peer's own port; the tests of an unreachable service pass another one.
  SyncServiceClient client(int timeout_seconds = DEFAULT_IPC_TIMEOUT_SECONDS, int port = 0) {
    ServiceClientOptions options;
    options.port = port ? port : peer_.port();
    options.paths = paths_;
    options.timeout_seconds = timeout_seconds;
    return SyncServiceClient(options);
  }

  test_support::TempDir home_;
  // Built from home_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  ServicePaths paths_ = ServicePaths::from_base_dir(home_.path());
  ControlPeer peer_;
};

TEST_F(ServiceClientTest, SendsTheTokenReadAfreshOnEveryCall) {
  peer_.route_json("GET", "/status", {{"sync_running", false}});
  auto service = client();
  service.get_status();
  EXPECT_EQ(peer_.last_request()["headers"]["Authorization"], "Bearer token-one");
  // The same client object is used again, so a token remembered from the first call would show up
  // here as "token-one".
  write_token("token-two");
  service.get_status();
  EXPECT_EQ(peer_.last_request()["headers"]["Authorization"], "Bearer token-two");
}

TEST_F(ServiceClientTest, CreatesAMissingTokenFileOwnerAndGroupReadable) {
  std::filesystem::remove(paths_.ipc_token_path());
  peer_.route_json("GET", "/status", Json::object());
  client().get_status();
  std::ifstream in(paths_.ipc_token_path());
  std::string token((std::istreambuf_iterator<char>(in)), {});
  // The peer is called only once, so the token in the file must be the very one that this first
  // request already carried.
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(peer_.last_request()["headers"]["Authorization"], "Bearer " + token);
#ifndef _WIN32  // Windows keeps no owner/group/other modes; its folder's access list guards the file
  using std::filesystem::perms;
  // This is mode 0640: the group may read the token but not change it, and others get nothing.
  EXPECT_EQ(std::filesystem::status(paths_.ipc_token_path()).permissions() & perms::all,
            perms::owner_read | perms::owner_write | perms::group_read);
#endif
}

TEST_F(ServiceClientTest, SaveSettingsPutsEveryKeyInOrderAndReadsTheSavedRecord) {
  // The answer differs from what is sent below: storage_type is null and sync_interval is missing.
  // That way the checks on the saved record can tell values read from the answer from values
  // copied out of the request.
  peer_.route_json("PUT", "/settings",
                   {{"username", "ada"}, {"api_url", "https://api.example.test///"}, {"storage_type", nullptr}});
  SyncSettings settings;
  settings.username = "ada";
  settings.password = "secret";
  // An explicit 0 must be sent as 0 and not be taken for "not set".
  settings.sync_interval = 0;
  auto saved = client().save_settings(settings);

  auto request = peer_.last_request();
  EXPECT_EQ(request["method"], "PUT");
  EXPECT_EQ(request["headers"]["Content-Type"], "application/json");
  // Json is the ordered kind, which keeps the keys as they arrive; plain nlohmann::json would sort
  // them and make the order check below meaningless.
  auto sent = Json::parse(request["body"].get<std::string>());
  std::vector<std::string> keys;
  for (const auto& item : sent.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"username", "password", "auth_mode", "api_url", "storage_type",
                                            "local_path", "network_path", "network_domain", "network_username",
                                            "network_password", "cloud_site", "cloud_library", "sync_interval",
                                            "bandwidth_limit_kib_per_second", "mfa_session", "mfa_code"}));
  EXPECT_EQ(sent["password"], "secret");
  EXPECT_EQ(sent["sync_interval"], 0);
  // The answer carries no secrets, a URL with trailing slashes and no interval.
  EXPECT_EQ(saved.username, "ada");
  // "secret" was sent but is not in the answer, so the field comes back empty instead of being
  // carried over from the input.
  EXPECT_EQ(saved.password, "");
  EXPECT_EQ(saved.api_url, "https://api.example.test");
  EXPECT_EQ(saved.storage_type, 0);
  // The missing key gives the default, although 0 was sent.
  EXPECT_EQ(saved.sync_interval, DEFAULT_SYNC_INTERVAL_MINUTES);
}

TEST_F(ServiceClientTest, ProjectRequestsCarryTheirKeysAndPostsWithoutBodySendNothing) {
  peer_.route_json("POST", "/projects/checkout", {{"ok", true}});
  peer_.route_json("POST", "/sync-now", {{"accepted", true}});
  peer_.route_json("PUT", "/history/selected-filters", {{"selected_project_ids", {"p1"}}});
  auto service = client();
  service.checkout_project("p1", "v2", "editing");
  // Compared as raw text, so the order of the keys and the absence of spaces count too.
  EXPECT_EQ(peer_.last_request()["body"], R"({"project_id":"p1","version_id":"v2","message":"editing"})");
  service.sync_now();
  EXPECT_EQ(peer_.last_request()["body"], "");
  // With no body there must be no content type either.
  EXPECT_EQ(peer_.last_request()["headers"].count("Content-Type"), 0u);
  // Just the project ids are passed; the other keys are still sent, with empty lists, false and
  // "none".
  service.save_selected_filters(Json::array({"p1"}));
  EXPECT_EQ(peer_.last_request()["body"],
            R"({"selected_project_ids":["p1"],"selected_vendor_ids":[],"selected_ide_config_ids":[],)"
            R"("selected_group_ids":[],"sync_all_projects":false,"active_filter":"none"})");
}

TEST_F(ServiceClientTest, ListAnswersDefaultToEmptyAndFavouritesMustCarryTheirKey) {
  // An object without the expected list is read as an empty list here, not as an error.
  peer_.route_json("GET", "/projects/checkouts", Json::object());
  peer_.route_json("GET", "/history", {{"history", {{{"project", "A"}}}}});
  // The key is spelled differently from the one the client looks for. Unlike the checkouts above,
  // this must throw and not pass for an empty list of favourites.
  peer_.route_json("GET", "/history/favorite-projects", {{"favourites", Json::array()}});
  peer_.route_json("GET", "/history/filter-catalog",
                   {{"ide_filters", {{{"id", "i1"}, {"name", "IDE"}}}}, {"vendor_filters", {{{"name", "V"}}}}});
  auto service = client();
  EXPECT_EQ(service.get_checkout_states(), Json::array());
  EXPECT_EQ(service.get_history()[0]["project"], "A");
  EXPECT_THROW(service.get_favorite_project_ids(), ServiceAnswerError);
  // The vendor has a name but no id. Its id becomes an empty string instead of being left out, so
  // names and ids stay paired by position.
  EXPECT_EQ(service.get_vendors_filters_list(),
            (Json{{"ides", {"IDE"}}, {"vendors", {"V"}}, {"ide_config_ids", {"i1"}}, {"vendor_ids", {""}}}));
}

// One row of the table below: what the peer answers and the message the caller must see. Status
// 404 means that no route is scripted, so the peer answers by itself.
struct ErrorAnswerCase {
  int status;
  std::string body;
  std::string message;
  std::string encoding = "utf-8";  // how the peer sends the body
};

TEST_F(ServiceClientTest, ErrorAnswersCarryTheServicesWords) {
  // The rows show where the message comes from: the "error" text if the body is JSON with one, the
  // body itself if it is other text, and the standard phrase for the status if the body is empty.
  const std::vector<ErrorAnswerCase> cases = {
      {404, "", "Unknown endpoint: POST /projects/checkin"},  // the peer's own unknown-route answer
      {500, "", "Internal Server Error"},
      {500, R"({"error": "No checkout for project p9"})", "No checkout for project p9"},
      {400, "plain words \u00ff", "plain words \ufffd", "latin-1"},  // invalid UTF-8 byte replaced
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The 404 row has to stay first. Routes remain scripted from one row to the next, so after a
    // 500 row the peer would no longer answer with its own 404.
    if (c.status != 404) peer_.route("POST", "/projects/checkin", c.status, c.body, 0, c.encoding);
    try {
      client().checkin_project("p9");
      ADD_FAILURE() << "no error";
    } catch (const ServiceRequestError& error) {
      EXPECT_EQ(error.what(), c.message);
      EXPECT_EQ(error.status(), c.status);
    }
  }
}

TEST_F(ServiceClientTest, RefusedTokenAndUnreachableServiceAreConnectionFailures) {
  // A 401 is an answer over a working connection, yet it must arrive as ServiceConnectionError and
  // still carry its status.
  peer_.route("GET", "/status", 401, R"({"error": "Unauthorized"})");
  try {
    client().get_status();
    ADD_FAILURE() << "no error";
  } catch (const ServiceConnectionError& error) {
    EXPECT_EQ(error.status(), 401);
    EXPECT_STREQ(error.what(), "HTTP Error 401: Unauthorized");
  }
  // A port nobody listens on: bind one, close it, call it.
  int unused_port = 0;
  {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor closes at the end of the block, and
    // the port number stays behind with no listener on it.
    boost::asio::ip::tcp::acceptor bound(io, {boost::asio::ip::address_v4::loopback(), 0});
    unused_port = bound.local_endpoint().port();
  }
  EXPECT_THROW(client(DEFAULT_IPC_TIMEOUT_SECONDS, unused_port).get_status(), ServiceConnectionError);
}

TEST_F(ServiceClientTest, ASuccessAnswerThatIsNotJsonIsAnAnswerError) {
  // The status is 200, so only the parsing of the body can fail here.
  peer_.route("GET", "/status", 200, "<html>");
  EXPECT_THROW(client().get_status(), ServiceAnswerError);
}

TEST_F(ServiceClientTest, ProjectActionsOutwaitTheDefaultTimeOutThatLocksUse) {
  // Against the client's time-out of 1 s, the check-in answer after 2 s must still be taken, while
  // the lock answer after 4 s must be given up.
  peer_.route("POST", "/projects/checkin", 200, R"({"ok": true})", 2.0);
  peer_.route("POST", "/projects/lock", 200, R"({"ok": true})", 4.0);
  auto service = client(1);
  EXPECT_EQ(service.checkin_project("p1")["ok"], true);
  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(service.lock_project("p1"), ServiceConnectionError);
  // libcurl checks a stalled read about once a second, so "1 s" ends within ~2 s, well before the answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3500));
}

TEST_F(ServiceClientTest, SeveralGetsAtOnceAnswerInOrderAndFailAsOneCallWould) {
  // Each answer takes 0.5 s: together they must not take the sum.
  peer_.route("GET", "/status", 200, R"({"route": "status"})", 0.5);
  peer_.route("GET", "/settings", 200, R"({"route": "settings"})", 0.5);
  peer_.route("GET", "/history/version-policy", 200, R"({"route": "policy"})", 0.5);
  auto started = std::chrono::steady_clock::now();
  // The paths are asked for in another order than they were scripted in, so answers placed by
  // anything but the request's position would be mixed up.
  auto answers = client().get_each({"/settings", "/status", "/history/version-policy"});
  // One after the other the three would take at least 1.5 s; 1.2 s leaves room for one delay of
  // 0.5 s and some overhead.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1200));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0]["route"], "settings");
  EXPECT_EQ(answers[1]["route"], "status");
  EXPECT_EQ(answers[2]["route"], "policy");
  for (const auto& request : peer_.requests()) EXPECT_EQ(request["headers"]["Authorization"], "Bearer token-one");

  peer_.route("GET", "/projects/checkouts", 500, R"({"error": "database locked"})");
  try {
    // The first path still answers well; one failed answer makes the whole call throw, with that
    // answer's message.
    client().get_each({"/status", "/projects/checkouts"});
    FAIL() << "a failed answer was taken";
  } catch (const ServiceRequestError& error) {
    EXPECT_STREQ(error.what(), "database locked");
  }
  EXPECT_THROW(client(DEFAULT_IPC_TIMEOUT_SECONDS, 1).get_each({"/status"}), ServiceConnectionError);
}

TEST_F(ServiceClientTest, ACommandLineClientNeverMakesTheTokenFile) {
  std::filesystem::remove(paths_.ipc_token_path());
  peer_.route_json("GET", "/status", Json::object());
  ServiceClientOptions options;
  options.port = peer_.port();
  options.paths = paths_;
  // The default is to create the file, as the earlier test with a missing token shows.
  options.create_missing_token = false;
  SyncServiceClient(options).get_status();
  EXPECT_FALSE(std::filesystem::exists(paths_.ipc_token_path()));
  // Without a token the request carries no Authorization header at all.
  EXPECT_FALSE(peer_.last_request()["headers"].contains("Authorization"));
}

}  // namespace
}  // namespace vyn_sync
