/*
 * Runs a real HttpListener on a loopback port and talks to it over plain sockets, so the tests see
 * the exact bytes and the moment a connection closes. ListenerFixture serves on a thread of its
 * own; exchange sends one request and reads until the server closes, which works because each
 * connection gets a single answer. Routes run on the server's threads, so whatever they refer to
 * must be declared before the fixture and outlive it.
 */
#include <gtest/gtest.h>

#include <array>
#include <boost/asio.hpp>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "vyn_sync/service/control/http_listener.hpp"
#include "vyn_sync/util/event.hpp"

namespace vyn_sync {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

const std::string TOKEN = "listener-test-token";

// A listener on a free port with small limits, serving on its own thread.
class ListenerFixture {
 public:
  // Takes the routes by value and adds /status, which the tests use to see whether the server
  // still answers.
  explicit ListenerFixture(HttpServerLimits limits, IpcRouteTable routes = {}) {
    routes.get["/status"] = [](RequestBody&) { return json_response({{"ok", true}}, 200); };
    auto handler = std::make_shared<const IpcRequestHandler>(TOKEN, std::move(routes), Logger("listener-test"));
    // Port 0 lets the system choose. port() may be called as soon as the constructor returns, so
    // it relies on the listener being bound here and not first in serve_forever.
    listener_ = std::make_unique<HttpListener>("127.0.0.1", 0, handler, limits, Logger("listener-test"));
    serving_ = std::thread([this] { listener_->serve_forever(); });
  }
  ~ListenerFixture() {
    // Must come before the join, which would otherwise wait for serve_forever without end.
    listener_->shutdown();
    serving_.join();
  }
  HttpListener& listener() { return *listener_; }
  int port() const { return listener_->address().second; }

 private:
  std::unique_ptr<HttpListener> listener_;
  std::thread serving_;
};

tcp::socket connect_to(int port) {
  // Static, because the returned socket keeps using it after this function ends. It is never run,
  // as the calls on these sockets are all synchronous.
  static asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  return socket;
}

// Everything the server sends until it closes the connection.
std::string read_to_end(tcp::socket& socket) {
  std::string received;
  boost::system::error_code error;
  // The read ends with an error, normally end of file. Taking the error as an argument avoids an
  // exception and keeps the bytes that came before it.
  asio::read(socket, asio::dynamic_buffer(received), error);
  return received;
}

std::string status_request() { return "GET /status HTTP/1.1\r\nAuthorization: Bearer " + TOKEN + "\r\n\r\n"; }

std::string exchange(int port, const std::string& request) {
  auto socket = connect_to(port);
  asio::write(socket, asio::buffer(request));
  return read_to_end(socket);
}

TEST(HttpListener, AnswersOneRequestPerConnectionAsHttp10Json) {
  ListenerFixture server(HttpServerLimits{});
  std::string answer = exchange(server.port(), status_request());
  EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 OK\r\n")) << answer;
  EXPECT_NE(answer.find("Server: SyncClientServiceHttp/1.0\r\n"), std::string::npos);
  EXPECT_NE(answer.find("Content-Type: application/json\r\n"), std::string::npos);
  // {"ok": true} is 12 bytes long, counting the space after the colon.
  EXPECT_NE(answer.find("Content-Length: 12\r\n"), std::string::npos);
  EXPECT_TRUE(answer.ends_with("\r\n\r\n{\"ok\": true}")) << answer;
}

TEST(HttpListener, RefusesOversizedInputWithoutReadingIt) {
  HttpServerLimits limits;
  limits.header_limit = 1024;
  limits.body_limit = 64;
  ListenerFixture server(limits);
  // Only one byte of the body is sent. The 413 must therefore come from the announced length; a
  // server that waited for the body would not answer.
  std::string huge_length =
      "PUT /settings HTTP/1.1\r\nAuthorization: Bearer " + TOKEN + "\r\nContent-Length: 1000000000000\r\n\r\n{";
  EXPECT_TRUE(exchange(server.port(), huge_length).starts_with("HTTP/1.0 413 ")) << "Content-Length 10^12";
  std::string long_header = "GET /status HTTP/1.1\r\nX-Filler: " + std::string(4096, 'x') + "\r\n\r\n";
  EXPECT_TRUE(exchange(server.port(), long_header).starts_with("HTTP/1.0 431 ")) << "header block too large";
  // These two requests carry no token, yet get 501 and 400 and not 401: the request line is judged
  // before the authorization.
  EXPECT_TRUE(exchange(server.port(), "BREW /status HTTP/1.1\r\n\r\n").starts_with("HTTP/1.0 501 "));
  EXPECT_TRUE(exchange(server.port(), "GARBAGE\r\n\r\n").starts_with("HTTP/1.0 400 "));
}

TEST(HttpListener, ClosesAConnectionWhoseRequestStallsAfterTheReadTimeout) {
  HttpServerLimits limits;
  limits.read_timeout = 300ms;
  ListenerFixture server(limits);
  auto socket = connect_to(server.port());
  // Announces 100 bytes of body and sends 6, then falls silent.
  asio::write(socket, asio::buffer(std::string("PUT /settings HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"user")));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(read_to_end(socket), "");  // closed without an answer
  // The clock starts a little after the server may have begun its own count, hence 250 ms for a
  // time-out of 300 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  EXPECT_TRUE(exchange(server.port(), status_request()).starts_with("HTTP/1.0 200 "));
}

// Whether the server has closed the connection, without waiting long for it.
bool closed_by_server(tcp::socket& socket, std::chrono::milliseconds within) {
  // Without this, read_some would block on an open but silent connection and the deadline would
  // never be checked.
  socket.non_blocking(true);
  auto deadline = std::chrono::steady_clock::now() + within;
  std::array<char, 256> bytes;
  while (std::chrono::steady_clock::now() < deadline) {
    boost::system::error_code error;
    socket.read_some(asio::buffer(bytes), error);
    // would_block means open with nothing to read; any other error, such as end of file or a
    // reset, counts as closed. Bytes that do arrive are thrown away, so this is no use on a
    // connection whose answer is still wanted.
    if (error && error != asio::error::would_block) return true;
    std::this_thread::sleep_for(10ms);
  }
  socket.non_blocking(false);
  return false;
}

// A route whose answer the test gives: holds its sink until `answer` is called.
struct HeldAnswer {
  // The sink is stored on a server thread and called on the test's thread.
  std::mutex mutex;
  std::optional<IpcResponseSink> sink;
  Event asked;
  // The route keeps a pointer to this object, so the object must outlive the server that holds the
  // route.
  IpcRoute route() {
    return [this](RequestBody&) {
      IpcResponse response;
      response.deferred = [this](IpcResponseSink given) {
        std::lock_guard lock(mutex);
        sink = std::move(given);
        // Signalled only after the sink is stored, so a test that has waited for it can call
        // answer() at once.
        asked.set();
      };
      return response;
    };
  }
  void answer(nlohmann::ordered_json body) {
    std::lock_guard lock(mutex);
    // Does nothing if no request has come yet. The sink is kept afterwards, which lets a test call
    // it again once its connection is gone.
    if (sink) (*sink)(json_response(std::move(body)));
  }
};

TEST(HttpListener, AtTheCapClosesTheConnectionThatSentTheLeastAndServesTheNewOne) {
  HttpServerLimits limits;
  // The two unfinished connections below fill the cap, so the third forces a choice: one has sent
  // 44 bytes, the other 1.
  limits.max_connections = 2;
  ListenerFixture server(limits);
  auto half_sent = connect_to(server.port());
  asio::write(half_sent, asio::buffer(std::string("GET /status HTTP/1.0\r\nAuthorization: Bearer ")));
  auto one_byte = connect_to(server.port());
  asio::write(one_byte, asio::buffer(std::string("G")));
  std::this_thread::sleep_for(100ms);  // both read by the server
  EXPECT_TRUE(exchange(server.port(), status_request()).starts_with("HTTP/1.0 200 "));
  EXPECT_TRUE(closed_by_server(one_byte, 2s));
  // Finishing the request proves that this connection was spared and that its earlier bytes were
  // kept.
  asio::write(half_sent, asio::buffer(TOKEN + "\r\n\r\n"));
  EXPECT_TRUE(read_to_end(half_sent).starts_with("HTTP/1.0 200 ")) << "the connection that sent more stays";
}

TEST(HttpListener, NeverClosesAConnectionWhoseWholeRequestHasArrived) {
  HttpServerLimits limits;
  // The one place is taken by a request that has fully arrived and waits for its answer. As it may
  // not be closed, the newcomer is served as a second connection.
  limits.max_connections = 1;
  HeldAnswer held;
  IpcRouteTable routes;
  routes.get["/held"] = held.route();
  ListenerFixture server(limits, std::move(routes));
  auto waiting = connect_to(server.port());
  asio::write(waiting, asio::buffer("GET /held HTTP/1.0\r\nAuthorization: Bearer " + TOKEN + "\r\n\r\n"));
  ASSERT_TRUE(held.asked.wait_for(2s));
  EXPECT_TRUE(exchange(server.port(), status_request()).starts_with("HTTP/1.0 200 ")) << "served beyond the cap";
  held.answer({{"held", true}});
  std::string answer = read_to_end(waiting);
  EXPECT_TRUE(answer.ends_with("{\"held\": true}")) << answer;
}

TEST(HttpListener, ARouteThatWaitsDoesNotDelayAMemoryOnlyRoute) {
  HttpServerLimits limits;
  // With a single worker, any route that needs one has to queue behind /slow.
  limits.io_threads = 1;
  limits.worker_threads = 1;
  Event release;
  IpcRouteTable routes;
  // Marks /status as a route that can be answered without a worker.
  routes.memory_only_get.insert("/status");
  routes.post_control["/slow"] = [&](RequestBody&) {
    // Ends by itself after 10 s, so a failure elsewhere in the test cannot hang it.
    release.wait_for(10s);
    return json_response({{"slow", true}});
  };
  ListenerFixture server(limits, std::move(routes));
  auto slow = std::async(std::launch::async, [&] {
    return exchange(server.port(), "POST /slow HTTP/1.0\r\nAuthorization: Bearer " + TOKEN + "\r\n\r\n");
  });
  std::this_thread::sleep_for(100ms);  // the only worker is busy
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(exchange(server.port(), status_request()).starts_with("HTTP/1.0 200 "));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  // Shows that /slow was still waiting when /status was answered; otherwise the time measured
  // above would prove nothing.
  EXPECT_EQ(slow.wait_for(0ms), std::future_status::timeout);
  release.set();
  EXPECT_TRUE(slow.get().starts_with("HTTP/1.0 200 "));
}

TEST(HttpListener, ServesEmptyBodiesAndAbsoluteTargetsAsTheRequestHandlerReadsThem) {
  IpcRouteTable routes;
  routes.put["/echo"] = [](RequestBody& body) { return json_response(nlohmann::ordered_json(body.json())); };
  ListenerFixture server(HttpServerLimits{}, std::move(routes));
  const std::string auth = "Authorization: Bearer " + TOKEN + "\r\n";
  // A negative, zero or blank length means no body, which the echo route reads as an empty object.
  // In the last row the target is a full URL, of which only the path selects the route; its port
  // need not match the listener's.
  const std::pair<std::string, std::string> cases[] = {
      {"PUT /echo HTTP/1.0\r\n" + auth + "Content-Length: -5\r\n\r\n", "{}"},
      {"PUT /echo HTTP/1.0\r\n" + auth + "content-length:  -0 \r\n\r\n", "{}"},
      {"PUT /echo HTTP/1.0\r\n" + auth + "Content-Length: 0\r\n\r\n", "{}"},
      {"PUT /echo HTTP/1.0\r\n" + auth + "Content-Length:\r\n\r\n", "{}"},
      {"PUT /echo HTTP/1.0\r\n" + auth + "Content-Length: 8\r\n\r\n{\"a\": 1}", "{\"a\": 1}"},
      {"GET http://127.0.0.1:18765/status HTTP/1.0\r\n" + auth + "\r\n", "{\"ok\": true}"},
  };
  for (const auto& [request, body] : cases) {
    std::string answer = exchange(server.port(), request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 ")) << request << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + body)) << request << answer;
  }
  // A length that is no number is refused, unlike a blank one.
  EXPECT_TRUE(exchange(server.port(), "PUT /echo HTTP/1.0\r\n" + auth + "Content-Length: x\r\n\r\n")
                  .starts_with("HTTP/1.0 400 "));
}

TEST(HttpListener, ADeferredSinkCalledAfterItsClientOrTheServerHasGoneIsHarmless) {
  HeldAnswer held;
  IpcRouteTable routes;
  routes.get["/held"] = held.route();
  {
    ListenerFixture server(HttpServerLimits{}, std::move(routes));
    {
      auto client = connect_to(server.port());
      asio::write(client, asio::buffer("GET /held HTTP/1.0\r\nAuthorization: Bearer " + TOKEN + "\r\n\r\n"));
      ASSERT_TRUE(held.asked.wait_for(2s));
    }  // the client goes away
    // Gives the server time to notice the closed connection before the late answer comes.
    std::this_thread::sleep_for(100ms);
    held.answer({{"late", true}});
    EXPECT_TRUE(exchange(server.port(), status_request()).starts_with("HTTP/1.0 200 "));
    // Without the reset, the next wait would return at once on the signal of the first request.
    held.asked.clear();
    auto client = connect_to(server.port());
    asio::write(client, asio::buffer("GET /held HTTP/1.0\r\nAuthorization: Bearer " + TOKEN + "\r\n\r\n"));
    ASSERT_TRUE(held.asked.wait_for(2s));
  }  // the server goes away while the answer is awaited
  // The listener no longer exists, so the sink must not touch it.
  held.answer({{"later", true}});
}

TEST(HttpListener, RunsTheAfterResponseStepOnceTheAnswerIsDelivered) {
  Event answered;
  IpcRouteTable routes;
  routes.post_control["/stop"] = [&](RequestBody&) {
    return IpcResponse{
        .status = 202, .body = {{"stopping", true}}, .after_response = [&] { answered.set(); }, .deferred = nullptr};
  };
  ListenerFixture server(HttpServerLimits{}, std::move(routes));
  std::string answer = exchange(server.port(), "POST /stop HTTP/1.1\r\nAuthorization: Bearer " + TOKEN + "\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.0 202 ")) << answer;
  // Waits, because the client can have the whole answer before the step has run.
  EXPECT_TRUE(answered.wait_for(5s));
}

TEST(HttpListener, WritesADeferredAnswerWhenItComesAnd503WhenItDoesNot) {
  HttpServerLimits limits;
  // /later answers after 50 ms, well inside this limit; /never runs into it.
  limits.deferred_timeout = 300ms;
  std::vector<std::thread> answerers;
  IpcRouteTable routes;
  routes.get["/later"] = [&](RequestBody&) {
    IpcResponse response;
    response.deferred = [&](IpcResponseSink sink) {
      // The thread takes its own copy of the sink, because the deferred function returns long
      // before the answer is given.
      answerers.emplace_back([sink] {
        std::this_thread::sleep_for(50ms);
        sink(json_response({{"late", true}}));
        sink(json_response({{"twice", true}}));  // a second answer is dropped
      });
    };
    return response;
  };
  routes.get["/never"] = [](RequestBody&) {
    IpcResponse response;
    // Never calls the sink, so the listener has to answer by itself.
    response.deferred = [](const IpcResponseSink&) {};
    return response;
  };
  {
    ListenerFixture server(limits, std::move(routes));
    auto get = [&](const std::string& path) {
      return exchange(server.port(), "GET " + path + " HTTP/1.0\r\nAuthorization: Bearer " + TOKEN + "\r\n\r\n");
    };
    std::string late = get("/later");
    EXPECT_TRUE(late.starts_with("HTTP/1.0 200 ")) << late;
    EXPECT_TRUE(late.ends_with("{\"late\": true}")) << late;
    EXPECT_TRUE(get("/never").starts_with("HTTP/1.0 503 "));
  }
  // The threads are joined after the server is gone. Leaving this out would end the process, as a
  // joinable std::thread must not be destroyed.
  for (auto& answerer : answerers) answerer.join();
}

TEST(HttpListener, RefusesConnectionsAfterShutdown) {
  ListenerFixture server(HttpServerLimits{});
  // Read while the listener still runs; the number is needed after the shutdown.
  int port = server.port();
  server.listener().shutdown();
  server.listener().shutdown();  // repeated: harmless
  // The fixture's destructor then calls shutdown a third time, so the repeated call has to be
  // harmless for every test that stops the server itself.
  EXPECT_THROW(connect_to(port), boost::system::system_error);
}

}  // namespace
}  // namespace vyn_sync
