// service/control/: the control server — listener, connections, request reading, the token check and the routes.
//
// The local control interface: an HTTP/1.0 server on the loopback address
// that answers JSON routes for the service's front ends, guarded by the
// bearer token of the token file. One thread serves the listening socket
// ("sync-client-http-ipc"); every connection carries one request and is
// served by a small fixed pool of I/O threads ("sync-ipc-io"), routes that
// may wait by a fixed pool of workers ("sync-ipc-worker"), so no number of
// waiting connections costs a thread.
//
// Thread-safety: `serve_forever` runs on one thread; `shutdown` may be called
// from any other thread, more than once; `server_address` from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "vyn_sync/config/paths.hpp"
#include "vyn_sync/logging/logger.hpp"
#include "vyn_sync/service/contract/ipc_constants.hpp"
#include "vyn_sync/service/contract/ipc_token.hpp"
#include "vyn_sync/service/control/http_limits.hpp"

namespace vyn_sync {

class SyncService;
class HttpListener;

struct HttpServerOptions {
  std::string host = DEFAULT_IPC_HOST;
  int port = DEFAULT_IPC_PORT;                // 0: the system picks a free port
  std::optional<ServicePaths> service_paths;  // default: the machine's layout
  std::optional<IpcTokenStore> token_store;   // default: the token file of the service paths
  std::optional<Logger> logger;               // default: the "sync_client" logger
  HttpServerLimits limits;
};

class SyncServiceHttpServer {
 public:
  // Loads or creates the token, then binds and listens. Throws when the token
  // file cannot be written or the address cannot be bound (a port in use).
  // `sync_service` must outlive the server.
  SyncServiceHttpServer(SyncService* sync_service, HttpServerOptions options);
  SyncServiceHttpServer(SyncService* sync_service, int port, ServicePaths paths, Logger logger);
  // Shuts down and waits a bounded time for requests in flight.
  ~SyncServiceHttpServer();
  SyncServiceHttpServer(const SyncServiceHttpServer&) = delete;
  SyncServiceHttpServer& operator=(const SyncServiceHttpServer&) = delete;

  // The address actually bound (the chosen port when 0 was asked for).
  std::pair<std::string, int> server_address() const;
  // Logs the listening line, then serves until `shutdown`.
  void serve_forever();
  // Runs `serve_forever` on a new thread named "sync-client-http-ipc" and
  // returns it at once; the caller joins it.
  std::thread start_background();
  // Stops the serving loop (returns once it has left) and closes the
  // listening socket. Requests in flight are not waited for. Must not be
  // called on the serving thread.
  void shutdown();
  // After `shutdown`: waits until `deadline` for requests in flight (they
  // may still log); true when every one has ended.
  bool wait_for_requests(std::chrono::steady_clock::time_point deadline);

 private:
  Logger logger_;
  std::unique_ptr<HttpListener> listener_;
};

}  // namespace vyn_sync
