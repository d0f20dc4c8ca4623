#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <future>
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
  explicit ListenerFixture(HttpServerLimits limits, IpcRouteTable routes = {}) {
    routes.get["/status"] = [](RequestBody&) { return json_response({{"ok", true}}, 200); };
    auto handler = std::make_shared<const IpcRequestHandler>(TOKEN, std::move(routes), Logger("listener-test"));
    listener_ = std::make_unique<HttpListener>("127.0.0.1", 0, handler, limits, Logger("listener-test"));
    serving_ = std::thread([this] { listener_->serve_forever(); });
  }
  ~ListenerFixture() {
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
  static asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  return socket;
}

// Everything the server sends until it closes the connection.
std::string read_to_end(tcp::socket& socket) {
  std::string received;
  boost::system::error_code error;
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
  EXPECT_NE(answer.find("Content-Length: 12\r\n"), std::string::npos);
  EXPECT_TRUE(answer.ends_with("\r\n\r\n{\"ok\": true}")) << answer;
}

TEST(HttpListener, RefusesOversizedInputWithoutReadingIt) {
  HttpServerLimits limits;
  limits.header_limit = 1024;
  limits.body_limit = 64;
  ListenerFixture server(limits);
  std::string huge_length =
      "PUT /settings HTTP/1.1\r\nAuthorization: Bearer " + TOKEN + "\r\nContent-Length: 1000000000000\r\n\r\n{";
  EXPECT_TRUE(exchange(server.port(), huge_length).starts_with("HTTP/1.0 413 ")) << "Content-Length 10^12";
  std::string long_header = "GET /status HTTP/1.1\r\nX-Filler: " + std::string(4096, 'x') + "\r\n\r\n";
  EXPECT_TRUE(exchange(server.port(), long_header).starts_with("HTTP/1.0 431 ")) << "header block too large";
  EXPECT_TRUE(exchange(server.port(), "BREW /status HTTP/1.1\r\n\r\n").starts_with("HTTP/1.0 501 "));
  EXPECT_TRUE(exchange(server.port(), "GARBAGE\r\n\r\n").starts_with("HTTP/1.0 400 "));
}

TEST(HttpListener, ClosesAConnectionWhoseRequestStallsAfterTheReadTimeout) {
  HttpServerLimits limits;
  limits.read_timeout = 300ms;
  ListenerFixture server(limits);
  auto socket = connect_to(server.port());
  asio::write(socket, asio::buffer(std::string("PUT /settings HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"user")));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(read_to_end(socket), "");  // closed without an answer
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  EXPECT_TRUE(exchange(server.port(), status_request()).starts_with("HTTP/1.0 200 "));
}

TEST(HttpListener, ConnectionsBeyondTheCapWaitForAFreeThread) {
  HttpServerLimits limits;
  limits.max_connections = 1;
  limits.read_timeout = 2s;
  ListenerFixture server(limits);
  auto idle = connect_to(server.port());  // holds the only connection thread
  auto waiting = std::async(std::launch::async, [&] { return exchange(server.port(), status_request()); });
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  idle.close();  // frees the thread: the waiting request is served, not refused
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get().starts_with("HTTP/1.0 200 "));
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
  EXPECT_TRUE(answered.wait_for(5s));
}

TEST(HttpListener, WritesADeferredAnswerWhenItComesAnd503WhenItDoesNot) {
  HttpServerLimits limits;
  limits.deferred_timeout = 300ms;
  std::vector<std::thread> answerers;
  IpcRouteTable routes;
  routes.get["/later"] = [&](RequestBody&) {
    IpcResponse response;
    response.deferred = [&](IpcResponseSink sink) {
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
  for (auto& answerer : answerers) answerer.join();
}

TEST(HttpListener, RefusesConnectionsAfterShutdown) {
  ListenerFixture server(HttpServerLimits{});
  int port = server.port();
  server.listener().shutdown();
  server.listener().shutdown();  // repeated: harmless
  EXPECT_THROW(connect_to(port), boost::system::system_error);
}

}  // namespace
}  // namespace vyn_sync
