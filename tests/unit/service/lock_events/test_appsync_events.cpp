// The listener against a scripted AppSync Events peer over real TLS.
#include "vyn_sync/service/lock_events/appsync_events.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "support/appsync_peer.hpp"

namespace vyn_sync {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The host must contain "appsync-api", because the listener connects to the same name with
// "appsync-realtime-api" in its place. SetUpTestSuite routes that derived name to the peer, so a
// change here has to be made there too.
constexpr const char* ENDPOINT = "https://stub.appsync-api.example.test/event";
constexpr const char* TOKEN_A = "eyJ.token-A.secret";
constexpr const char* TOKEN_B = "eyJ.token-B.secret";
constexpr const char* TENANT = "tenant-1";
constexpr const char* LOGGER_NAME = "appsync_listener_test";

// Polls on the steady clock, so changes to the system time cannot shorten or stretch the wait. The
// condition is tested before the deadline, so it runs at least once even with a zero timeout.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A provider whose answer the test changes; remembers when it was asked and
// may take its time answering, as a token refresh does.
class ContextSource {
 public:
  explicit ContextSource(LockEventContext context, std::chrono::milliseconds delay = 0ms)
      : context_(std::move(context)), delay_(delay) {}
  LockEventContextProvider provider() {
    // The lambda keeps a pointer to this object, so the source must outlive the listener. The
    // tests declare it first, and locals are destroyed in reverse order.
    return [this] {
      {
        // The call is recorded before the delay, so a test can see that the provider has been
        // asked while it is still busy.
        std::lock_guard lock(mutex_);
        calls_.push_back(Clock::now());
      }
      // Sleeping without the mutex keeps set() and calls() from blocking. The context is read only
      // afterwards, so a set() made during the delay decides the answer.
      std::this_thread::sleep_for(delay_);
      std::lock_guard lock(mutex_);
      return std::optional(context_);
    };
  }
  void set(LockEventContext context) {
    std::lock_guard lock(mutex_);
    context_ = std::move(context);
  }
  std::vector<Clock::time_point> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  LockEventContext context_;
  const std::chrono::milliseconds delay_;
  std::vector<Clock::time_point> calls_;
};

// Collects what the listener passes on. The callback holds a pointer to the sink, so the sink must
// outlive the listener, and the mutex lets the callback append on one thread while the test reads
// on another.
class EventSink {
 public:
  LockEventCallback callback() {
    return [this](const json& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    };
  }
  std::vector<json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<json> events_;
};

// Seconds between successive entries of a list of time points.
template <class TimePoints>
std::vector<double> gaps(const TimePoints& points) {
  std::vector<double> result;
  // Starting at 1 makes an empty or one-entry list give no gaps, so a caller that reads index n
  // needs at least n + 2 entries. The differences must convert to double, which steady-clock
  // durations do not; such points go through seconds_since_start first.
  for (size_t i = 1; i < points.size(); ++i) result.push_back(points[i] - points[i - 1]);
  return result;
}

std::vector<double> seconds_since_start(const std::vector<Clock::time_point>& points) {
  std::vector<double> result;
  // front() is evaluated only inside the loop, so an empty list gives an empty result. Points at
  // 5.0 s, 5.1 s and 5.3 s become 0, 0.1 and 0.3.
  for (auto point : points) result.push_back(std::chrono::duration<double>(point - points.front()).count());
  return result;
}

std::vector<double> opened_at(const json& connections) {
  std::vector<double> result;
  for (const auto& connection : connections) result.push_back(connection.at("opened_at").get<double>());
  return result;
}

// One peer serves the whole suite, so SetUp resets it; otherwise connections of an earlier test
// would enter the counts. Each test has its own log directory, named after the test, so that
// log_text reads nothing written by another.
class AppSyncListenerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_dir_ = std::filesystem::temp_directory_path() / ("appsync-listener-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work_dir_);
    peer_ = std::make_unique<test_support::AppSyncPeer>(work_dir_);
    // Reach the peer the way tests reach the cloud stand-in: its CA as an
    // extra bundle, and the real-time host name sent to its port.
    ::setenv("SSL_CERT_FILE", peer_->ca_file().c_str(), 1);
    // The host and port asked for come first, then the address and port used instead. The peer
    // must be created before this, since its port is not known earlier.
    const auto connect_to = "stub.appsync-realtime-api.example.test:443:127.0.0.1:" + std::to_string(peer_->port());
    ::setenv("SYNC_CLIENT_CONNECT_TO", connect_to.c_str(), 1);
  }

  static void TearDownTestSuite() {
    // The peer was given this directory, so it goes before the directory does. The error_code
    // overload keeps a failed removal from throwing.
    peer_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(work_dir_, ignored);
  }

  void SetUp() override {
    peer_->command({{"cmd", "reset"}});
    log_dir_ = work_dir_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    log_ = std::make_unique<LoggingManager>(LOGGER_NAME, log_dir_, LogLevel::debug, 100, 5, false);
  }

  // Pauses after failures run 100, 200, 400, 400 ms. The context retry stays at 100 ms, which lets
  // a test tell the two kinds of wait apart.
  static AppSyncListenerTimings fast_timings() {
    AppSyncListenerTimings timings;
    timings.context_retry = 100ms;
    timings.reconnect_initial = 100ms;
    timings.reconnect_max = 400ms;
    return timings;
  }

  std::unique_ptr<AppSyncLockEventListener> make_listener(ContextSource& context, EventSink& sink,
                                                          AppSyncListenerTimings timings = fast_timings()) {
    return std::make_unique<AppSyncLockEventListener>(context.provider(), sink.callback(), Logger(LOGGER_NAME),
                                                      timings);
  }

  void configure(json settings) {
    settings["cmd"] = "configure";
    peer_->command(settings);
  }

  // Closes the log and returns its text; tokens must never be in it.
  std::string log_text() {
    log_->close();
    std::ifstream file(log_dir_ / (std::string(LOGGER_NAME) + ".log"));
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_THAT(text.str(), Not(HasSubstr(TOKEN_A)));
    EXPECT_THAT(text.str(), Not(HasSubstr(TOKEN_B)));
    return text.str();
  }

  static inline std::filesystem::path work_dir_;
  static inline std::unique_ptr<test_support::AppSyncPeer> peer_;
  std::filesystem::path log_dir_;
  std::unique_ptr<LoggingManager> log_;
};

TEST_F(AppSyncListenerTest, SubscribesWithTheTokenAndPassesOnOnlyProjectLockEvents) {
  ContextSource context({ENDPOINT, TOKEN_A, TENANT});
  EventSink sink;
  AppSyncListenerTimings timings;  // the service's own waits: receives of up to 5 s
  timings.reconnect_initial = 100ms;
  auto listener = make_listener(context, sink, timings);
  EXPECT_FALSE(listener->connected());
  listener->start();
  ASSERT_TRUE(wait_until([&] { return listener->connected(); }));

  const auto connection = peer_->connections().at(0);
  EXPECT_EQ(connection["path"], "/event/realtime");
  EXPECT_EQ(connection["host"], "stub.appsync-realtime-api.example.test");
  // An assertion, since the next line reads the second entry. The other offered name carries the
  // authorization, and the server must choose the plain protocol name.
  ASSERT_EQ(connection["offered"].size(), 2u);
  EXPECT_EQ(connection["offered"][1], "aws-appsync-event-ws");
  EXPECT_EQ(connection["chosen"], "aws-appsync-event-ws");
  // Compared as text rather than as parsed JSON, so key order and the missing spaces count too.
  EXPECT_EQ(connection["authorization"]["text"],
            std::string(R"({"host":"stub.appsync-api.example.test","Authorization":")") + TOKEN_A + "\"}");
  EXPECT_EQ(connection["authorization"]["padded"], false);
  const auto subscription_id = connection["subscribe"]["id"].get<std::string>();
  EXPECT_TRUE(std::regex_match(subscription_id,
                               std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")));
  // The whole list is compared, so an additional or reordered message fails as well as a wrong
  // one.
  EXPECT_EQ(
      connection["received"],
      json(
          {R"({"type": "connection_init"})",
           R"({"type": "subscribe", "id": ")" + subscription_id +
               R"(", "channel": "/default/tenant-1/assets", "authorization": {"host": "stub.appsync-api.example.test", "Authorization": ")" +
               TOKEN_A + "\"}}"}));

  const json lower_case = {{"asset_type", "project"}, {"operation_type", "asset_locked"}, {"asset_id", "p-1"}};
  const json upper_case = {{"asset_type", "PROJECT"}, {"operation_type", "ASSET_UNLOCKED"}, {"asset_id", "p-2"}};
  // The two valid events stand first and last, with a blank asset id and an unrelated operation
  // between them. Messages on one connection arrive in order, so once the last event is in the
  // sink the middle two have been dealt with. The mix of dumped text and plain objects covers both
  // forms an event may take.
  for (const json& event :
       {json(lower_case.dump()),
        json(json{{"asset_type", "project"}, {"operation_type", "asset_locked"}, {"asset_id", " "}}.dump()),
        json(json{{"asset_type", "PROJECT"}, {"operation_type", "ASSET_CREATED"}, {"asset_id", "p-3"}}), upper_case}) {
    ASSERT_EQ(peer_->command({{"cmd", "publish"}, {"event", event}})["sent"], 1);
  }
  ASSERT_TRUE(wait_until([&] { return sink.events().size() >= 2; }));
  EXPECT_EQ(sink.events(), (std::vector<json>{lower_case, upper_case}));

  // Stopping closes the connection under a pending 5-second receive.
  const auto stop_started = Clock::now();
  listener->stop();
  EXPECT_LT(Clock::now() - stop_started, 2s);
  EXPECT_FALSE(listener->running());
  EXPECT_FALSE(listener->connected());
  EXPECT_FALSE(peer_->wait_for([](const json& c) { return !c[0]["closed_at"].is_null(); })[0]["closed_at"].is_null());

  const auto log = log_text();
  EXPECT_THAT(log, HasSubstr("AppSync WebSocket handshake completed: status=101 protocol_ok=True"));
  EXPECT_THAT(log, HasSubstr("AppSync project lock subscription connected"));
  EXPECT_THAT(log, Not(HasSubstr("AppSync lock event connection failed")));
}

TEST_F(AppSyncListenerTest, SetupFailuresAreLoggedAndRetried) {
  // Code 1005 is reserved by WebSocket for a close that carried no code. The plain rejection keeps
  // "type" before "errors", while the redacted one has sorted keys, as nlohmann::json writes after
  // parsing. The subscribe_error text stops before the id, which is random for each subscription.
  struct Case {
    const char* setup;
    std::string logged;
  } cases[] = {
      {"close_one_byte", "AppSync closed during connection setup: code=1005 reason=not provided"},
      {"error",
       R"(AppSync connection rejected: {"type": "error", "errors": [{"errorType": "UnauthorizedException", "message": "You are not authorized to make this call."}]})"},
      {"subscribe_error", R"(AppSync subscription failed: {"type": "subscribe_error", "id": ")"},
      {"error_quoting_token",
       R"(AppSync connection rejected: {"errors": [{"authorization": "<redacted>", "errorType": "UnauthorizedException"}], "type": "error"})"},
  };
  // The cases share one log, which is read after the loop because log_text closes it. The peer is
  // reset each round so the connection count starts again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    peer_->command({{"cmd", "reset"}});
    configure({{"setup", c.setup}});
    ContextSource context({ENDPOINT, TOKEN_A, TENANT});
    EventSink sink;
    auto listener = make_listener(context, sink);
    listener->start();
    EXPECT_EQ(peer_->wait_for([](const json& c) { return c.size() >= 2; }).size(), 2u) << "retried";
    EXPECT_FALSE(listener->connected());
    listener->stop();
  }
  const auto log = log_text();
  for (const auto& c : cases) EXPECT_THAT(log, HasSubstr(c.logged));
  EXPECT_THAT(log, HasSubstr("AppSync lock event connection failed"));
  // log_text looks for TOKEN_A and TOKEN_B only, so the token text quoted in the rejection needs
  // its own check.
  EXPECT_THAT(log, Not(HasSubstr("quoted.secret.jwt")));
}

TEST_F(AppSyncListenerTest, PauseAfterFailuresDoublesUpToTheLimit) {
  configure({{"setup", "error"}});
  ContextSource context({ENDPOINT, TOKEN_A, TENANT});
  EventSink sink;
  auto listener = make_listener(context, sink);  // 100 ms doubling to at most 400 ms
  listener->start();
  const auto connections = peer_->wait_for([](const json& c) { return c.size() >= 6; }, 15s);
  listener->stop();
  ASSERT_GE(connections.size(), 6u);
  const auto between = gaps(opened_at(connections));
  const double pauses[] = {0.1, 0.2, 0.4, 0.4, 0.4};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(between[i], pauses[i]);
  }
  // At the limit the gaps stop growing; without it the fifth pause would be
  // 1.6 s. Compared with an earlier gap, so the time a connection takes (long
  // under sanitizers) cancels out.
  EXPECT_LT(between[4], between[2] + 0.4);
  log_text();
}

TEST_F(AppSyncListenerTest, InvalidEndpointsFailAndAreRetriedAfterThePause) {
  struct Case {
    const char* endpoint;
    const char* logged;
  } cases[] = {
      {"http://stub.appsync-api.example.test/event", "AppSync Events endpoint must use HTTPS"},
      {"https://events.example.test/event", "AppSync Events endpoint is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    ContextSource context({c.endpoint, TOKEN_A, TENANT});
    EventSink sink;
    auto listener = make_listener(context, sink);
    listener->start();
    // No connection reaches the peer here, so attempts are counted by calls to the provider. Three
    // calls give the two gaps read below.
    ASSERT_TRUE(wait_until([&] { return context.calls().size() >= 3; }));
    listener->stop();
    const auto between = gaps(seconds_since_start(context.calls()));
    EXPECT_GE(between[0], 0.1);
    // This gap shows that the failure pause is in use: it doubles to 200 ms, whereas the context
    // retry would stay at 100 ms.
    EXPECT_GE(between[1], 0.2);
  }
  EXPECT_TRUE(peer_->connections().empty());
  const auto log = log_text();
  for (const auto& c : cases) EXPECT_THAT(log, HasSubstr(c.logged));
}

TEST_F(AppSyncListenerTest, MissingKeepAliveIsNoticedOnlyWhenAReceiveWaitPassesEmpty) {
  // Keep-alive timeout 1 s, so each receive waits at most 1 s.
  configure({{"connection_timeout_ms", 500}, {"keepalive_ms", 300}});
  ContextSource context({ENDPOINT, TOKEN_A, TENANT});
  EventSink sink;
  auto listener = make_listener(context, sink);
  listener->start();
  ASSERT_TRUE(wait_until([&] { return listener->connected(); }));

  std::this_thread::sleep_for(2s);  // keep-alives arrive: the connection stays
  EXPECT_EQ(peer_->connections().size(), 1u);

  configure({{"keepalive_ms", 0}, {"chatter_ms", 200}});
  // The silence outlasts the 1 s timeout, but a message every 200 ms ends each receive early. The
  // timeout is examined only after a receive that brought nothing, so the connection stays.
  std::this_thread::sleep_for(2500ms);  // no keep-alive, but other messages keep every wait short
  EXPECT_EQ(peer_->connections().size(), 1u);
  EXPECT_TRUE(listener->connected());

  // With the chatter gone, the next receive passes empty after at most 1 s. The last keep-alive is
  // then more than 2 s old, so the listener reconnects.
  configure({{"chatter_ms", 0}});
  EXPECT_EQ(peer_->wait_for([](const json& c) { return c.size() >= 2; }, 5s).size(), 2u);
  listener->stop();
  EXPECT_TRUE(sink.events().empty());
  EXPECT_THAT(log_text(), HasSubstr("AppSync keep-alive timed out"));
}

TEST_F(AppSyncListenerTest, EventsDoNotCountAsKeepAlives) {
  // Keep-alive timeout 2 s, receives of 300 ms, an event every 500 ms: waits
  // pass empty between events, and only "ka" would move the keep-alive time.
  configure({{"connection_timeout_ms", 2000}, {"chatter_ms", 500}});
  ContextSource context({ENDPOINT, TOKEN_A, TENANT});
  EventSink sink;
  auto timings = fast_timings();
  timings.socket_poll_interval = 300ms;
  auto listener = make_listener(context, sink, timings);
  listener->start();
  const auto connections = peer_->wait_for([](const json& c) { return c.size() >= 2; }, 6s);
  listener->stop();
  ASSERT_EQ(connections.size(), 2u);
  // The listener must not give up before the 2 s are over. Measuring from the opening adds the
  // setup time, which can only widen the gap.
  EXPECT_GE(connections[1]["opened_at"].get<double>() - connections[0]["opened_at"].get<double>(), 2.0);
  EXPECT_THAT(log_text(), HasSubstr("AppSync keep-alive timed out"));
}

TEST_F(AppSyncListenerTest, NewTokenInTheContextReconnectsWithIt) {
  ContextSource context({ENDPOINT, TOKEN_A, TENANT});
  EventSink sink;
  auto listener = make_listener(context, sink);
  listener->start();
  ASSERT_TRUE(wait_until([&] { return listener->connected(); }));

  listener->request_reconnect_if_context_changed();  // same context: nothing happens
  std::this_thread::sleep_for(300ms);
  auto connections = peer_->connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_TRUE(connections[0]["closed_at"].is_null());

  context.set({ENDPOINT, TOKEN_B, TENANT});
  listener->request_reconnect_if_context_changed();
  // A connection can be listed before its subscribe message has come in, so the wait covers both;
  // the checks below read the token from the handshake and from the subscription.
  connections = peer_->wait_for([](const json& c) { return c.size() >= 2 && !c[1]["subscribe"].is_null(); });
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_FALSE(connections[0]["closed_at"].is_null());
  EXPECT_EQ(connections[1]["authorization"]["value"]["Authorization"], TOKEN_B);
  EXPECT_EQ(connections[1]["subscribe"]["authorization"]["Authorization"], TOKEN_B);
  // The peer sees the subscribe message before the listener learns of the answer, so connected()
  // may still be false at first.
  EXPECT_TRUE(wait_until([&] { return listener->connected(); }));
  listener->stop();
  log_text();
}

TEST_F(AppSyncListenerTest, IncompleteContextWaitsWithoutConnecting) {
  // A tenant of blanks counts as missing, so the listener keeps asking the provider, at the 100 ms
  // context retry, and does not connect.
  ContextSource context({ENDPOINT, TOKEN_A, "  "});
  EventSink sink;
  auto listener = make_listener(context, sink);
  listener->start();
  ASSERT_TRUE(wait_until([&] { return context.calls().size() >= 3; }));
  listener->request_reconnect_if_context_changed();  // no connection: nothing to close
  EXPECT_TRUE(peer_->connections().empty());
  EXPECT_FALSE(listener->connected());
  EXPECT_GE(gaps(seconds_since_start(context.calls()))[0], 0.1);

  // No reconnect request is needed: the next routine call to the provider picks up the complete
  // context.
  context.set({ENDPOINT, TOKEN_A, TENANT});
  EXPECT_TRUE(wait_until([&] { return listener->connected(); }));
  listener->stop();
  EXPECT_THAT(log_text(), Not(HasSubstr("AppSync lock event connection failed")));
}

// A stop that arrives while the provider is still answering ends the thread
// once it answers, without opening a connection the stop no longer wants.
TEST_F(AppSyncListenerTest, StopDuringTheContextProviderOpensNoConnection) {
  ContextSource context({ENDPOINT, TOKEN_A, TENANT}, 800ms);
  EventSink sink;
  auto listener = make_listener(context, sink);
  listener->start();
  // Turns true near the start of the 800 ms delay, so stop() arrives while the provider is still
  // sleeping.
  ASSERT_TRUE(wait_until([&] { return !context.calls().empty(); }));
  const auto stop_started = Clock::now();
  listener->stop();
  EXPECT_LT(Clock::now() - stop_started, 2s);
  EXPECT_FALSE(listener->running());
  std::this_thread::sleep_for(300ms);  // time for a late connection to reach the peer
  EXPECT_TRUE(peer_->connections().empty()) << peer_->connections().dump();
  log_text();
}

// A server that reads the upgrade request and hangs up sent no status: the
// log must not show the library's default 200 as if it were an answer.
TEST_F(AppSyncListenerTest, AHangUpDuringTheUpgradeIsLoggedWithoutAStatus) {
  configure({{"setup", "hang_up"}});
  ContextSource context({ENDPOINT, TOKEN_A, TENANT});
  EventSink sink;
  auto listener = make_listener(context, sink);
  listener->start();
  EXPECT_EQ(peer_->wait_for([](const json& c) { return c.size() >= 2; }).size(), 2u) << "retried";
  listener->stop();
  const auto log = log_text();
  EXPECT_THAT(log, HasSubstr("AppSync lock event connection failed"));
  EXPECT_THAT(log, HasSubstr("WebSocket handshake: end of stream"));
  EXPECT_THAT(log, Not(HasSubstr("HTTP status")));
  EXPECT_THAT(log, Not(HasSubstr("handshake completed")));
}

}  // namespace
}  // namespace vyn_sync
