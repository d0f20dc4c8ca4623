/*
 * Wires the control server together: token, route table, request handler and listener are built in
 * that order, each handed on to the next stage. After construction the class mostly forwards to
 * the listener, which owns the socket and the threads. The expected order of calls is serving,
 * then `shutdown`, then `wait_for_requests`.
 */
#include "vyn_sync/service/control/server.hpp"

#include "vyn_sync/platform/threads.hpp"
#include "vyn_sync/service/control/http_listener.hpp"
#include "vyn_sync/service/control/request_handler.hpp"
#include "vyn_sync/service/control/routes.hpp"

namespace vyn_sync {

SyncServiceHttpServer::SyncServiceHttpServer(SyncService* sync_service, HttpServerOptions options)
    : logger_(options.logger.value_or(Logger())) {
  IpcTokenStore token_store = options.token_store.value_or(IpcTokenStore(std::nullopt, options.service_paths));
  // "/stop" shuts the server down from the request's own thread, after its answer.
  auto routes = make_ipc_routes(*sync_service, [this] { shutdown(); });
  // The token is loaded before the listener exists, so a failure here throws before the port is
  // bound.
  auto handler = std::make_shared<const IpcRequestHandler>(token_store.load_or_replace_untrusted_token(logger_),
                                                           std::move(routes), logger_);
  listener_ = std::make_unique<HttpListener>(options.host, options.port, std::move(handler), options.limits, logger_);
}

SyncServiceHttpServer::SyncServiceHttpServer(SyncService* sync_service, int port, ServicePaths paths, Logger logger)
    : SyncServiceHttpServer(sync_service, HttpServerOptions{.port = port,
                                                            .service_paths = std::move(paths),
                                                            .token_store = std::nullopt,
                                                            .logger = std::move(logger),
                                                            .limits = {}}) {}

// Defaulted here because the header only forward-declares HttpListener, and unique_ptr needs the
// complete type to delete it. `listener_` is declared after `logger_` and so is destroyed first.
SyncServiceHttpServer::~SyncServiceHttpServer() = default;

std::pair<std::string, int> SyncServiceHttpServer::server_address() const { return listener_->address(); }

void SyncServiceHttpServer::serve_forever() {
  // Asks the listener rather than the options, so with port 0 the log shows the port actually
  // chosen.
  auto [host, port] = server_address();
  logger_.info("Sync service HTTP IPC listening on %s:%s", host, port);
  listener_->serve_forever();
}

std::thread SyncServiceHttpServer::start_background() {
  // The thread uses `this`, so it must be joined before the server is destroyed.
  return std::thread([this] {
    platform::set_current_thread_name("sync-client-http-ipc");
    serve_forever();
  });
}

void SyncServiceHttpServer::shutdown() { listener_->shutdown(); }

bool SyncServiceHttpServer::wait_for_requests(std::chrono::steady_clock::time_point deadline) {
  // Does more than wait: connections that have not yet sent their whole request are ended.
  return listener_->end_connections(deadline);
}

}  // namespace vyn_sync
