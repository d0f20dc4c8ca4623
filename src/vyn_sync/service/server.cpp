/*
 * Listens on the local control port and answers each accepted connection with a fixed 404, without
 * reading the request. The constructor binds and listens, start_background runs the accept loop on
 * its own thread, and shutdown stops that loop before closing the acceptor. Impl holds the state
 * both threads share, with loop_ended marking the point where the loop is done.
 */
#include "vyn_sync/service/server.hpp"

#include <boost/asio.hpp>

#include "vyn_sync/helpers/event.hpp"
#include "vyn_sync/platform/threads.hpp"

namespace vyn_sync {

namespace asio = boost::asio;
using asio::ip::tcp;

struct SyncServiceHttpServer::Impl {
  Logger logger;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::atomic<bool> shut_down{false};
  std::atomic<bool> serving{false};
  Event loop_ended;

  // Each accept queues the next one, which keeps io.run from running out of work; an error breaks
  // the chain.
  void accept_next() {
    acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (error) return;
      answer_not_found(std::move(socket));
      accept_next();
    });
  }

  static void answer_not_found(tcp::socket socket) {
    // Content-Length must equal the body's size: {"error": "Not found"} is 22 bytes.
    static const std::string response =
        "HTTP/1.0 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 22\r\n\r\n{\"error\": \"Not found\"}";
    boost::system::error_code ignored;
    asio::write(socket, asio::buffer(response), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }
};

SyncServiceHttpServer::SyncServiceHttpServer(SyncService*, int port, ServicePaths, Logger logger)
    : impl_(std::make_unique<Impl>()) {
  impl_->logger = std::move(logger);
  tcp::endpoint endpoint(asio::ip::make_address(DEFAULT_IPC_HOST), static_cast<unsigned short>(port));
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
}

SyncServiceHttpServer::~SyncServiceHttpServer() { shutdown(); }

std::thread SyncServiceHttpServer::start_background() {
  // Set before the thread exists, so a shutdown right after this call already knows to wait for
  // the loop.
  impl_->serving = true;
  return std::thread([impl = impl_.get()] {
    platform::set_current_thread_name("sync-client-http-ipc");
    auto endpoint = impl->acceptor.local_endpoint();
    impl->logger.info("Sync service HTTP IPC listening on %s:%s", endpoint.address().to_string(), endpoint.port());
    impl->accept_next();
    impl->io.run();
    impl->loop_ended.set();
  });
}

std::pair<std::string, int> SyncServiceHttpServer::server_address() const {
  // Asks the socket and not the constructor's argument, so port 0 reports the port the system
  // picked.
  auto endpoint = impl_->acceptor.local_endpoint();
  return {endpoint.address().to_string(), endpoint.port()};
}

void SyncServiceHttpServer::shutdown() {
  // Only the first caller does the work; a later one returns at once, possibly before the loop has
  // ended.
  if (impl_->shut_down.exchange(true)) return;
  impl_->io.stop();
  // Without a started loop nothing would set loop_ended, and this wait would not return.
  if (impl_->serving) impl_->loop_ended.wait();
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

}  // namespace vyn_sync
