// The local control interface on 127.0.0.1. Minimal form for the runtime:
// binds the port at construction (so a busy port fails start-up), serves on
// a background thread and answers every request with 404 until the route
// table is built.
// Thread-safety: `shutdown` may be called from any thread, more than once.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "vyn_sync/helpers/logger.hpp"
#include "vyn_sync/config/paths.hpp"

namespace vyn_sync {

inline constexpr int DEFAULT_IPC_PORT = 18765;
inline constexpr const char* DEFAULT_IPC_HOST = "127.0.0.1";

class SyncService;

class SyncServiceHttpServer {
 public:
  // Throws when the port cannot be bound.
  SyncServiceHttpServer(SyncService* sync_service, int port, ServicePaths paths, Logger logger);
  ~SyncServiceHttpServer();
  SyncServiceHttpServer(const SyncServiceHttpServer&) = delete;
  SyncServiceHttpServer& operator=(const SyncServiceHttpServer&) = delete;

  // Starts serving on a new thread and returns it; the caller joins it.
  std::thread start_background();
  std::pair<std::string, int> server_address() const;
  // Ends the serving loop and closes the socket.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vyn_sync
