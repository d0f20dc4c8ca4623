// Test support: a scripted stand-in for the service's control interface,
// served in this process over plain HTTP/1.0 on 127.0.0.1 (any free port).
// It answers each method and path as a test scripts it and records every
// request. It lives in process, not as a separate program, so the client's
// tests run the same wherever the client is built.
#pragma once

#include <array>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>

namespace vyn_sync::test_support {

class ControlPeer {
 public:
  ControlPeer() : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    accept_next();
    thread_ = std::thread([this] { io_.run(); });
  }
  // Stops serving at once: a delayed answer still pending is dropped with its connection.
  ~ControlPeer() {
    io_.stop();
    thread_.join();
  }

  ControlPeer(const ControlPeer&) = delete;
  ControlPeer& operator=(const ControlPeer&) = delete;

  int port() const { return acceptor_.local_endpoint().port(); }

  // Answers `method path` with `status` and `body` (sent as it is) from now on.
  // `encoding` is how the peer turns `body` into bytes ("latin-1" sends bytes that are not UTF-8).
  void route(const std::string& method, const std::string& path, int status, const std::string& body,
             double delay_seconds = 0, const std::string& encoding = "utf-8") {
    const std::lock_guard<std::mutex> guard(mutex_);
    routes_[{method, path}] = Route{status, encoding == "latin-1" ? latin1_of(body) : body, delay_seconds};
  }
  void route_json(const std::string& method, const std::string& path, const nlohmann::json& body, int status = 200) {
    route(method, path, status, body.dump());
  }

  // Every request so far, oldest first: {"method", "path", "headers", "body"}.
  nlohmann::json requests() {
    const std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
  }
  nlohmann::json last_request() { return requests().back(); }

 private:
  struct Route {
    int status = 404;
    std::string payload;
    double delay_seconds = 0;
  };

  struct Connection {
    explicit Connection(boost::asio::io_context& io) : socket(io), timer(io) {}
    boost::asio::ip::tcp::socket socket;
    boost::asio::steady_timer timer;
    std::array<char, 4096> buffer{};
    std::string received;
    std::string answer;
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  void accept_next() {
    auto connection = std::make_shared<Connection>(io_);
    acceptor_.async_accept(connection->socket, [this, connection](const boost::system::error_code& error) {
      if (error) return;
      read_more(connection);
      accept_next();
    });
  }

  void read_more(const ConnectionPtr& connection) {
    connection->socket.async_read_some(boost::asio::buffer(connection->buffer),
                                       [this, connection](const boost::system::error_code& error, size_t count) {
                                         if (error) return;
                                         connection->received.append(connection->buffer.data(), count);
                                         if (!answer_if_complete(connection)) read_more(connection);
                                       });
  }

  // Parses the request once its head and body are in; false while more is to come.
  bool answer_if_complete(const ConnectionPtr& connection) {
    const auto& text = connection->received;
    const auto head_end = text.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    nlohmann::json request = parse_head(text.substr(0, head_end));
    size_t length = 0;
    if (request["headers"].contains("Content-Length")) {
      length = std::stoul(request["headers"]["Content-Length"].get<std::string>());
    }
    if (text.size() < head_end + 4 + length) return false;
    request["body"] = text.substr(head_end + 4, length);
    const Route route = record(request);
    connection->answer =
        "HTTP/1.0 " + std::to_string(route.status) + " " + reason_of(route.status) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(route.payload.size()) + "\r\n\r\n" +
        route.payload;
    // A timer, not a sleep: slow answers overlap as a threaded server's would.
    connection->timer.expires_after(
        std::chrono::microseconds(static_cast<std::int64_t>(route.delay_seconds * 1'000'000)));
    connection->timer.async_wait([connection](const boost::system::error_code& error) {
      if (error) return;
      boost::asio::async_write(connection->socket, boost::asio::buffer(connection->answer),
                               [connection](const boost::system::error_code&, size_t) {
                                 boost::system::error_code ignored;
                                 connection->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
                               });
    });
    return true;
  }

  static nlohmann::json parse_head(const std::string& head) {
    nlohmann::json request{{"method", ""}, {"path", ""}, {"headers", nlohmann::json::object()}};
    size_t line_start = 0;
    bool first = true;
    while (line_start <= head.size()) {
      auto line_end = head.find("\r\n", line_start);
      if (line_end == std::string::npos) line_end = head.size();
      const auto line = head.substr(line_start, line_end - line_start);
      line_start = line_end + 2;
      if (first) {
        first = false;
        const auto space = line.find(' ');
        const auto second_space = line.find(' ', space + 1);
        request["method"] = line.substr(0, space);
        request["path"] = line.substr(space + 1, second_space - space - 1);
        continue;
      }
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      const auto value_start = line.find_first_not_of(' ', colon + 1);
      request["headers"][line.substr(0, colon)] =
          value_start == std::string::npos ? std::string() : line.substr(value_start);
    }
    return request;
  }

  Route record(const nlohmann::json& request) {
    const std::lock_guard<std::mutex> guard(mutex_);
    requests_.push_back(request);
    const std::string method = request["method"], path = request["path"];
    const auto found = routes_.find({method, path});
    if (found != routes_.end()) return found->second;
    return Route{404, nlohmann::json{{"error", "Unknown endpoint: " + method + " " + path}}.dump(), 0};
  }

  static std::string reason_of(int status) {
    static const std::map<int, std::string> reasons{
        {200, "OK"},        {400, "Bad Request"}, {401, "Unauthorized"},          {403, "Forbidden"},
        {404, "Not Found"}, {409, "Conflict"},    {500, "Internal Server Error"}, {503, "Service Unavailable"}};
    const auto found = reasons.find(status);
    return found == reasons.end() ? "Unknown" : found->second;
  }

  // UTF-8 text to one byte per character, as a test wants bytes that are not UTF-8.
  static std::string latin1_of(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (byte < 0x80) {
        bytes += static_cast<char>(byte);
      } else if ((byte & 0xE0) == 0xC0 && i + 1 < text.size()) {
        bytes += static_cast<char>(((byte & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
      } else {
        bytes += '?';  // beyond one byte: no such character in latin-1
        while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
      }
    }
    return bytes;
  }

  boost::asio::io_context io_;  // declared before the sockets: they must go first
  boost::asio::ip::tcp::acceptor acceptor_;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  nlohmann::json requests_ = nlohmann::json::array();
  std::thread thread_;
};

}  // namespace vyn_sync::test_support
