// Test driver: prints what this build compiled in that end-to-end tests must
// expect, so they follow a build configured with other values:
//
//   build_facts_driver   ->   {"control_port": 18765, "release_version": "0.8.7",
//                             "test_api_url": "https://api.test...."}
#include <iostream>
#include <nlohmann/json.hpp>

#include "vyn_sync/config/api_endpoints.hpp"
#include "vyn_sync/service/control/server.hpp"
#include "vyn_sync/util/release_version.hpp"

int main() {
  nlohmann::json facts = {{"control_port", vyn_sync::DEFAULT_IPC_PORT},
                          {"release_version", vyn_sync::release_version()},
                          {"test_api_url", vyn_sync::TEST_SYNC_API_URL}};
  std::cout << facts.dump() << std::endl;
  return 0;
}
