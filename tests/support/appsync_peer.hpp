// Test support: runs the scripted AppSync Events peer (tests/peers/
// appsync_events_peer.py) as a child process and talks to it with one JSON
// line each way over its standard input and output.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "support/scripted_peer_process.hpp"

namespace vyn_sync::test_support {

class AppSyncPeer {
 public:
  explicit AppSyncPeer(const std::filesystem::path& work_dir)
      : process_("appsync_events_peer.py", {"--dir", work_dir.string()}),
        port_(process_.hello().at("port").get<int>()),
        ca_file_(process_.hello().at("ca_file").get<std::string>()) {}

  AppSyncPeer(const AppSyncPeer&) = delete;
  AppSyncPeer& operator=(const AppSyncPeer&) = delete;

  int port() const { return port_; }
  const std::string& ca_file() const { return ca_file_; }

  nlohmann::json command(const nlohmann::json& command) { return process_.command(command); }

  nlohmann::json connections() { return command({{"cmd", "state"}}).at("connections"); }

  // Polls the peer's connections until `done` holds; returns them either way.
  nlohmann::json wait_for(const std::function<bool(const nlohmann::json&)>& done,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto current = connections();
    while (!done(current) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      current = connections();
    }
    return current;
  }

 private:
  ScriptedPeerProcess process_;
  int port_ = 0;
  std::string ca_file_;
};

}  // namespace vyn_sync::test_support
