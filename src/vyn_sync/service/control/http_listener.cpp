#include "vyn_sync/service/control/http_listener.hpp"

#include <boost/asio.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vyn_sync/platform/free_memory.hpp"
#include "vyn_sync/platform/open_files.hpp"
#include "vyn_sync/platform/threads.hpp"
#include "vyn_sync/service/control/http_connection.hpp"
#include "vyn_sync/util/event.hpp"

namespace vyn_sync {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto IN_FLIGHT_WAIT = std::chrono::seconds(5);
// The threads need a moment to leave once their loops are stopped.
constexpr auto THREAD_END_WAIT = std::chrono::milliseconds(500);
constexpr auto ACCEPT_RETRY_DELAY = std::chrono::milliseconds(100);
constexpr const char* IO_THREAD_NAME = "sync-ipc-io";
constexpr const char* WORKER_THREAD_NAME = "sync-ipc-worker";
// Files the rest of the service needs open beside the control connections
// (databases, the log, downloads, the lock event socket).
constexpr std::size_t FILES_KEPT_FOR_THE_SERVICE = 256;

// Connections served since the allocator last handed free memory back: after
// a burst the service returns to its idle size once the port is quiet.
constexpr std::size_t CONNECTIONS_BEFORE_MEMORY_RETURN = 256;

using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

std::size_t connection_cap(std::size_t wanted) {
  std::size_t files = platform::raise_open_file_limit(wanted + FILES_KEPT_FOR_THE_SERVICE);
  std::size_t room = files > 2 * FILES_KEPT_FOR_THE_SERVICE ? files - FILES_KEPT_FOR_THE_SERVICE : files / 2;
  return std::max<std::size_t>(1, std::min(wanted, room));
}

}  // namespace

// Everything the pools' threads and the connections touch lives here, owned
// jointly, so a thread that outlives the listener's bounded wait never
// reaches freed memory.
struct HttpListener::Shared : HttpConnectionHost, std::enable_shared_from_this<Shared> {
  std::shared_ptr<const IpcRequestHandler> request_handler;
  HttpServerLimits server_limits;
  Logger log;
  std::pair<std::string, int> address;
  asio::io_context accept_io{1};
  tcp::acceptor acceptor{accept_io};
  asio::steady_timer retry_timer{accept_io};
  // One loop per I/O thread, each serving the connections handed to it
  // whole (no strand, no lock in the loop), and the loop of the routes that
  // may wait; destroyed only once every thread running them has left.
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::size_t next_io = 0;  // the accepting loop's round robin
  std::unique_ptr<asio::io_context> work;
  std::vector<WorkGuard> guards;
  std::vector<std::thread> threads;

  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_map<const HttpConnection*, std::weak_ptr<HttpConnection>> connections;
  std::size_t threads_running = 0;
  std::size_t ended_since_memory_return = 0;
  bool pools_running = false;
  bool accept_paused = false;
  bool shut_down = false;
  bool serving = false;
  Event loop_ended;

  const IpcRequestHandler& handler() const override { return *request_handler; }
  const HttpServerLimits& limits() const override { return server_limits; }
  const Logger& logger() const override { return log; }

  bool run_on_worker(std::function<void()> job) override {
    std::lock_guard lock(mutex);
    if (!pools_running) return false;
    asio::post(*work, std::move(job));
    return true;
  }

  bool run_on_strand(const asio::any_io_executor& strand, std::function<void()> job) override {
    std::lock_guard lock(mutex);
    if (!pools_running) return false;
    asio::post(strand, std::move(job));
    return true;
  }

  void connection_ended(const HttpConnection* connection) noexcept override {
    bool resume = false;
    bool return_memory = false;
    {
      std::lock_guard lock(mutex);
      connections.erase(connection);
      resume = accept_paused && connections.size() < server_limits.max_connections;
      if (resume) accept_paused = false;
      return_memory = ++ended_since_memory_return >= CONNECTIONS_BEFORE_MEMORY_RETURN && connections.empty();
      if (return_memory) ended_since_memory_return = 0;
    }
    changed.notify_all();
    if (resume) asio::post(accept_io, [this] { accept_next(); });
    if (return_memory) run_on_worker([] { platform::return_free_memory(); });
  }

  void start_pools() {
    for (std::size_t i = 0; i < server_limits.io_threads; ++i) {
      ios.push_back(std::make_unique<asio::io_context>(1));
      guards.push_back(asio::make_work_guard(*ios.back()));
    }
    work = std::make_unique<asio::io_context>(static_cast<int>(server_limits.worker_threads));
    guards.push_back(asio::make_work_guard(*work));
    pools_running = true;
    for (auto& io : ios) start_thread(*io, IO_THREAD_NAME);
    for (std::size_t i = 0; i < server_limits.worker_threads; ++i) start_thread(*work, WORKER_THREAD_NAME);
  }

  void start_thread(asio::io_context& context, const char* name) {
    {
      std::lock_guard lock(mutex);
      ++threads_running;
    }
    threads.emplace_back([self = shared_from_this(), &context, name] {
      platform::set_current_thread_name(name);
      self->run_pool_loop(context);
      {
        std::lock_guard lock(self->mutex);
        --self->threads_running;
      }
      self->changed.notify_all();
    });
  }

  void run_pool_loop(asio::io_context& context) {
    for (;;) {
      try {
        context.run();
        return;
      } catch (const std::exception& error) {
        log.exception("HTTP IPC: a server task failed: %s", error.what());
      }
    }
  }

  // Stops both pools; joins their threads when they leave within `deadline`,
  // else lets them end with the process.
  void stop_pools(std::chrono::steady_clock::time_point deadline) {
    {
      std::lock_guard lock(mutex);
      if (!pools_running) return;
      pools_running = false;
    }
    guards.clear();
    for (auto& io : ios) io->stop();
    work->stop();
    bool left = false;
    {
      std::unique_lock lock(mutex);
      left = changed.wait_until(lock, deadline, [this] { return threads_running == 0; });
    }
    for (auto& thread : threads) left ? thread.join() : thread.detach();
    threads.clear();
    if (!left || !accept_loop_has_left()) return;
    // The cancelled accept still queued on the accepting loop holds an
    // executor of an I/O loop: it goes first.
    accept_io.restart();
    accept_io.poll();
    // Releases the connections whose handlers were still queued.
    ios.clear();
    work.reset();
  }

  bool accept_loop_has_left() {
    std::lock_guard lock(mutex);
    return shut_down && (!serving || loop_ended.is_set());
  }

  void accept_next() {
    // Accepted straight onto the loop of the I/O thread that will serve it.
    auto& io = *ios[next_io++ % ios.size()];
    acceptor.async_accept(asio::any_io_executor(io.get_executor()), [this](error_code error, tcp::socket socket) {
      if (error) return on_accept_error(error);
      if (admit(std::move(socket))) accept_next();
    });
  }

  void on_accept_error(const error_code& error) {
    if (error == asio::error::operation_aborted) return;
    // Running out of descriptors would otherwise spin; try again shortly.
    log.debug("HTTP IPC: accept failed: %s", error.message());
    retry_timer.expires_after(ACCEPT_RETRY_DELAY);
    retry_timer.async_wait([this](error_code waited) {
      if (!waited) accept_next();
    });
  }

  // Starts the connection; beyond the cap, closes the one that has sent the
  // least. False when there is none to close: accepting pauses until a
  // connection ends, and new clients wait in the listen queue.
  bool admit(tcp::socket socket) {
    auto connection = std::make_shared<HttpConnection>(std::move(socket), shared_from_this());
    std::shared_ptr<HttpConnection> victim;
    bool go_on = true;
    {
      std::lock_guard lock(mutex);
      connections.emplace(connection.get(), connection);
      if (connections.size() > server_limits.max_connections) {
        victim = least_sent_other_than(connection.get());
        if (!victim) accept_paused = true;
        go_on = victim != nullptr;
      }
    }
    if (victim) victim->evict();
    connection->start();
    return go_on;
  }

  // Among connections whose request has not fully arrived: the fewest bytes,
  // the oldest of those. Never the one just accepted, which has had no time
  // to send anything yet. Called under `mutex`.
  std::shared_ptr<HttpConnection> least_sent_other_than(const HttpConnection* newest) {
    std::shared_ptr<HttpConnection> least;
    for (const auto& [key, weak] : connections) {
      if (key == newest) continue;
      auto candidate = weak.lock();
      if (!candidate || !candidate->is_evictable() || candidate->eviction_claimed()) continue;
      if (!least || candidate->bytes_received() < least->bytes_received() ||
          (candidate->bytes_received() == least->bytes_received() && candidate->accepted_at() < least->accepted_at())) {
        least = std::move(candidate);
      }
    }
    if (least && !least->claim_for_eviction()) return nullptr;
    return least;
  }

  // Connections still reading, writing or awaiting an answer end at once;
  // routes running are waited for until `deadline`. True when none is left.
  bool end_connections(std::chrono::steady_clock::time_point deadline) {
    std::vector<std::shared_ptr<HttpConnection>> live;
    {
      std::lock_guard lock(mutex);
      for (const auto& [key, weak] : connections) {
        if (auto connection = weak.lock()) live.push_back(std::move(connection));
      }
    }
    for (const auto& connection : live) connection->end();
    live.clear();
    bool ended = false;
    {
      std::unique_lock lock(mutex);
      ended = changed.wait_until(lock, deadline, [this] { return connections.empty(); });
    }
    stop_pools(std::max(deadline, std::chrono::steady_clock::now() + THREAD_END_WAIT));
    return ended;
  }
};

HttpListener::HttpListener(const std::string& host, int port, std::shared_ptr<const IpcRequestHandler> handler,
                           HttpServerLimits limits, Logger logger)
    : shared_(std::make_shared<Shared>()) {
  shared_->request_handler = std::move(handler);
  limits.max_connections = connection_cap(limits.max_connections);
  limits.io_threads = std::max<std::size_t>(1, limits.io_threads);
  limits.worker_threads = std::max<std::size_t>(1, limits.worker_threads);
  shared_->server_limits = limits;
  shared_->log = std::move(logger);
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
  shared_->start_pools();
}

HttpListener::~HttpListener() {
  shutdown();
  shared_->end_connections(std::chrono::steady_clock::now() + IN_FLIGHT_WAIT);
}

bool HttpListener::end_connections(std::chrono::steady_clock::time_point deadline) {
  return shared_->end_connections(deadline);
}

std::pair<std::string, int> HttpListener::address() const { return shared_->address; }

std::size_t HttpListener::max_connections() const { return shared_->server_limits.max_connections; }

void HttpListener::serve_forever() {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->shut_down) return;
    shared_->serving = true;
  }
  // Keeps the loop alive while accepting is paused at the connection cap.
  auto work = asio::make_work_guard(shared_->accept_io);
  shared_->accept_next();
  shared_->accept_io.run();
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
  shared_->accept_io.stop();
  if (was_serving) shared_->loop_ended.wait();
  if (!first_call) return;
  error_code ignored;
  shared_->acceptor.close(ignored);
}

}  // namespace vyn_sync
