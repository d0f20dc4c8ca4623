// The pooled HTTP session against a tiny loopback server: answers come back
// whatever their status, a kept connection serves the next request, and a
// server that stops answering is a time-out on every request, also on a
// reused slot; posts and streams from several threads at once share it.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <functional>
#include <list>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "vyn_sync/http/http_session.hpp"
#include "vyn_sync/http/transfer_stop.hpp"

namespace vyn_sync {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Accepts connections one after another; answers each request read on them
// with `answer` (or never, when it is empty) until destroyed. One I/O thread
// serves every connection, so the destructor only has to stop it.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string answer)
      : answer_(std::move(answer)), acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    accept_next();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LoopbackServer() {  // stops serving; the connections close with their sockets
    io_.stop();
    thread_.join();
  }

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/graphql";
  }
  int connections() const { return connections_; }

 private:
  struct Connection {
    explicit Connection(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::array<char, 4096> buffer{};
    std::string received;
  };

  void accept_next() {
    auto& connection = open_.emplace_back(io_);
    acceptor_.async_accept(connection.socket, [this, &connection](const boost::system::error_code& error) {
      if (error) return;
      ++connections_;
      read_next(connection);
      accept_next();
    });
  }

  void read_next(Connection& connection) {
    connection.socket.async_read_some(
        asio::buffer(connection.buffer), [this, &connection](const boost::system::error_code& error, size_t count) {
          if (error) return;
          connection.received.append(connection.buffer.data(), count);
          // One small request per read burst is enough for these tests.
          if (connection.received.find("\r\n\r\n") != std::string::npos && !answer_.empty()) {
            boost::system::error_code ignored;
            asio::write(connection.socket, asio::buffer(answer_), ignored);
            connection.received.clear();
          }
          read_next(connection);
        });
  }

  std::string answer_;
  asio::io_context io_;  // declared before the sockets: they must go first
  tcp::acceptor acceptor_;
  std::list<Connection> open_;  // a list keeps each element where its handlers point
  std::atomic<int> connections_{0};
  std::thread thread_;
};

const HttpTimeouts SHORT{std::chrono::seconds(2), std::chrono::milliseconds(600)};

TEST(HttpSession, ReturnsAnswersAndReusesTheConnection) {
  LoopbackServer server("HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\nContent-Type: application/json\r\n\r\n{}");
  HttpSession session;
  for (int request = 0; request < 3; ++request) {
    auto response = session.post(server.url(), {{"Content-Type", "application/json"}}, "{}", SHORT);
    EXPECT_EQ(response.status, 403);
    EXPECT_EQ(response.body, "{}");
  }
  EXPECT_EQ(server.connections(), 1);
}

TEST(HttpSession, SilentServerTimesOutEveryRequest) {
  LoopbackServer server("");
  HttpSession session;
  for (int request = 0; request < 2; ++request) {  // the second one reuses the pooled slot
    auto started = std::chrono::steady_clock::now();
    try {
      session.post(server.url(), {}, "{}", SHORT);
      FAIL() << "answered without an answer";
    } catch (const HttpTransportError& error) {
      EXPECT_EQ(error.kind(), HttpTransportError::Kind::timeout) << error.what();
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, SHORT.read);
  }
}

// Run under ThreadSanitizer too: the session's slots, its shared DNS and TLS
// caches and the leases cross threads here the way the download workers,
// the sync thread and control requests use one API client.
TEST(HttpSession, ServesPostsAndStreamsFromSeveralThreadsAtOnce) {
  constexpr int THREADS = 4;
  constexpr int ROUNDS = 8;
  const std::string body(64 * 1024 + 7, 'b');
  LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  HttpSession session;
  const HttpTimeouts patient{std::chrono::seconds(10), std::chrono::seconds(10)};
  const BodyStreamOptions small_chunks{
      .connect_timeout = std::chrono::seconds(10), .idle_timeout = std::chrono::seconds(10), .chunk_limit = 4096};
  std::atomic<int> posted{0}, streamed{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (int thread = 0; thread < THREADS; ++thread) {
    threads.emplace_back([&] {
      for (int round = 0; round < ROUNDS; ++round) try {
          auto response = session.post(server.url(), {{"Content-Type", "application/json"}}, "{}", patient);
          if (response.status == 200 && response.body == body) ++posted;
          auto stream = session.get_stream(server.url(), {}, small_chunks);
          std::string received;
          bool small = true;
          while (auto chunk = stream->next_chunk()) {
            small = small && chunk->size() <= small_chunks.chunk_limit;
            received += *chunk;
          }
          if (stream->status() == 200 && received == body && small) ++streamed;
        } catch (const HttpTransportError& error) {
          std::lock_guard lock(failures_mutex);
          failures.push_back(error.what());
        }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(posted, THREADS * ROUNDS);
  EXPECT_EQ(streamed, THREADS * ROUNDS);
  EXPECT_LE(server.connections(), THREADS);  // finished requests hand their connection on
}

// A body that stalls half-way keeps the reader waiting up to the idle time;
// a stop ends the wait at once and, once the bytes that came are handed
// out, the stream stays failed.
TEST(HttpSession, AStopEndsAStalledBodyWithinASecond) {
  LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst bytes");
  HttpSession session;
  std::stop_source stop;
  BodyStreamOptions options{.idle_timeout = std::chrono::seconds(30), .stop = stop.get_token()};
  auto body = session.get_stream(server.url(), {}, options);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  try {
    // What arrived before the stop is handed out first, so a reader can keep it.
    EXPECT_EQ(body->next_chunk(), std::optional<std::string>("first bytes"));
    body->next_chunk();
    ADD_FAILURE() << "a stalled body ended without an error";
  } catch (const HttpTransportError& error) {
    EXPECT_EQ(error.kind(), HttpTransportError::Kind::stopped) << error.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1200));
  EXPECT_THROW(body->next_chunk(), HttpTransportError);
  stopper.join();
}

// The service's stop calls every transfer off: a server that never answers
// holds no kind of request past about a second, and nothing new starts
// until transfers resume.
TEST(HttpSession, TheProcessStopEndsEveryKindOfTransferAndRefusesNewOnes) {
  LoopbackServer server("");
  HttpSession session;
  const HttpTimeouts patient{std::chrono::seconds(30), std::chrono::seconds(30)};
  const BodyStreamOptions patient_stream{.connect_timeout = std::chrono::seconds(30),
                                         .idle_timeout = std::chrono::seconds(30)};
  const std::vector<std::pair<const char*, std::function<void()>>> transfers = {
      {"session post", [&] { session.post(server.url(), {}, "{}", patient); }},
      {"stream headers", [&] { session.get_stream(server.url(), {}, patient_stream); }},
      {"one-shot post", [&] { http_post(server.url(), {}, "{}", patient); }},
  };
  auto kind_of_failure = [](const std::function<void()>& transfer) {
    try {
      transfer();
    } catch (const HttpTransportError& error) {
      return error.kind();
    }
    return HttpTransportError::Kind::other;
  };
  for (const auto& [name, transfer] : transfers) {
    std::thread stopper([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stop_http_transfers();
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(kind_of_failure(transfer), HttpTransportError::Kind::stopped) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500)) << name;
    stopper.join();
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(kind_of_failure(transfer), HttpTransportError::Kind::stopped) << name << " after the stop";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200)) << name;
    resume_http_transfers();
  }
  LoopbackServer answering("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(session.post(answering.url(), {}, "{}", patient).status, 200);
}

}  // namespace
}  // namespace vyn_sync
