#include "vyn_sync/service/control/http_listener.hpp"

#include <boost/asio.hpp>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "vyn_sync/platform/threads.hpp"
#include "vyn_sync/service/control/http_connection.hpp"
#include "vyn_sync/util/event.hpp"

namespace vyn_sync {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto IN_FLIGHT_WAIT = std::chrono::seconds(5);
constexpr auto ACCEPT_RETRY_DELAY = std::chrono::milliseconds(100);
constexpr const char* CONNECTION_THREAD_NAME = "sync-ipc-request";

}  // namespace

// Everything connection threads touch lives here, owned jointly, so a thread
// that outlives the listener's bounded wait never reaches freed memory.
struct HttpListener::Shared : std::enable_shared_from_this<Shared> {
  std::shared_ptr<const IpcRequestHandler> handler;
  HttpServerLimits limits;
  Logger logger;
  std::pair<std::string, int> address;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer retry_timer{io};

  std::mutex mutex;
  std::condition_variable connection_ended;
  std::set<asio::io_context*> connections;  // one io_context per live connection thread
  bool accept_paused = false;
  bool shut_down = false;
  bool serving = false;
  Event loop_ended;

  void accept_next() {
    auto connection_io = std::make_shared<asio::io_context>(1);
    // Handlers queued on `io` hold a plain pointer: they only run inside
    // serve_forever, while the listener is alive.
    acceptor.async_accept(*connection_io, [this, connection_io](error_code error, tcp::socket socket) {
      if (error) return on_accept_error(error);
      start_connection(connection_io, std::move(socket));
      if (has_free_slot()) accept_next();
    });
  }

  void on_accept_error(const error_code& error) {
    if (error == asio::error::operation_aborted) return;
    // Running out of descriptors would otherwise spin; try again shortly.
    logger.debug("HTTP IPC: accept failed: %s", error.message());
    retry_timer.expires_after(ACCEPT_RETRY_DELAY);
    retry_timer.async_wait([this](error_code waited) {
      if (!waited) accept_next();
    });
  }

  bool has_free_slot() {
    std::lock_guard lock(mutex);
    accept_paused = connections.size() >= limits.max_connections;
    return !accept_paused;
  }

  void start_connection(std::shared_ptr<asio::io_context> connection_io, tcp::socket socket) {
    {
      std::lock_guard lock(mutex);
      connections.insert(connection_io.get());
    }
    try {
      std::thread([self = shared_from_this(), connection_io, socket = std::move(socket)]() mutable {
        platform::set_current_thread_name(CONNECTION_THREAD_NAME);
        serve_http_connection(*connection_io, std::move(socket), *self->handler, self->limits, self->logger);
        self->end_connection(connection_io.get());
      }).detach();
    } catch (const std::system_error& error) {
      logger.debug("HTTP IPC: no thread for a connection: %s", error.what());
      end_connection(connection_io.get());
    }
  }

  void end_connection(asio::io_context* connection_io) {
    bool resume = false;
    {
      std::lock_guard lock(mutex);
      connections.erase(connection_io);
      resume = accept_paused;
      accept_paused = false;
    }
    connection_ended.notify_all();
    if (resume) asio::post(io, [this] { accept_next(); });
  }

  // Connections still reading or writing end at once; handlers running a
  // request are waited for until `deadline`. True when none is left.
  bool end_connections(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    for (auto* connection_io : connections) connection_io->stop();
    return connection_ended.wait_until(lock, deadline, [this] { return connections.empty(); });
  }
};

HttpListener::HttpListener(const std::string& host, int port, std::shared_ptr<const IpcRequestHandler> handler,
                           HttpServerLimits limits, Logger logger)
    : shared_(std::make_shared<Shared>()) {
  shared_->handler = std::move(handler);
  shared_->limits = limits;
  shared_->logger = std::move(logger);
  tcp::endpoint endpoint(asio::ip::make_address(host), static_cast<unsigned short>(port));
  auto& acceptor = shared_->acceptor;
  acceptor.open(endpoint.protocol());
  // Lets a restarted service bind while old connections sit in TIME_WAIT; a
  // port another program listens on still fails the bind.
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  auto bound = acceptor.local_endpoint();
  shared_->address = {bound.address().to_string(), bound.port()};
}

HttpListener::~HttpListener() {
  shutdown();
  shared_->end_connections(std::chrono::steady_clock::now() + IN_FLIGHT_WAIT);
}

bool HttpListener::end_connections(std::chrono::steady_clock::time_point deadline) {
  return shared_->end_connections(deadline);
}

std::pair<std::string, int> HttpListener::address() const { return shared_->address; }

void HttpListener::serve_forever() {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->shut_down) return;
    shared_->serving = true;
  }
  // Keeps the loop alive while accepting is paused at the connection cap.
  auto work = asio::make_work_guard(shared_->io);
  shared_->accept_next();
  shared_->io.run();
  shared_->loop_ended.set();
}

void HttpListener::shutdown() {
  bool first_call = false;
  bool was_serving = false;
  {
    std::lock_guard lock(shared_->mutex);
    first_call = !shared_->shut_down;
    shared_->shut_down = true;
    was_serving = shared_->serving;
  }
  shared_->io.stop();
  if (was_serving) shared_->loop_ended.wait();
  if (!first_call) return;
  error_code ignored;
  shared_->acceptor.close(ignored);
}

}  // namespace vyn_sync
