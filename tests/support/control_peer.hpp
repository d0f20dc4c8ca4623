// Test support: the scripted control-interface peer (tests/peers/
// control_interface_peer.py), answering each method and path as a test
// scripts it and recording every request.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "support/scripted_peer_process.hpp"

namespace vyn_sync::test_support {

class ControlPeer {
 public:
  ControlPeer() : process_("control_interface_peer.py", {}) {}

  int port() const { return process_.hello().at("port").get<int>(); }

  // Answers `method path` with `status` and `body` (sent as it is) from now on.
  // `encoding` is how the peer turns `body` into bytes ("latin-1" sends bytes that are not UTF-8).
  void route(const std::string& method, const std::string& path, int status, const std::string& body,
             double delay_seconds = 0, const std::string& encoding = "utf-8") {
    process_.command({{"cmd", "route"},
                      {"method", method},
                      {"path", path},
                      {"status", status},
                      {"body", body},
                      {"delay_s", delay_seconds},
                      {"encoding", encoding}});
  }
  void route_json(const std::string& method, const std::string& path, const nlohmann::json& body, int status = 200) {
    route(method, path, status, body.dump());
  }

  nlohmann::json requests() { return process_.command({{"cmd", "requests"}}).at("requests"); }
  nlohmann::json last_request() { return requests().back(); }

 private:
  ScriptedPeerProcess process_;
};

}  // namespace vyn_sync::test_support
