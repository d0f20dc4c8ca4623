// Test-only program (never installed): builds a ProjectManager from a JSON
// description read on standard input, runs the listed project operations in
// order and prints what each gave, for the end-to-end tests of checkout,
// check-in, discard, locks and open paths.
//
// Input:  the manager description of manager_from_json.hpp, plus
//         {"log_dir": folder for a plain-text "sync_client.log",
//          "operations": [{"op": "checkout" | "checkin" | "discard" | "lock" |
//                                 "unlock" | "states" | "open_path" | "latest",
//                          "project_id", "version_id", "message",
//                          "fallback_path"}...]}
// Output: {"results": [{"ok": true, "result": ...} or {"ok": false,
//          "error": message}...], "checkouts": [stored checkout records,
//          baseline manifest included]}; each result line is also written to
//          standard error as soon as it is known, so a test that kills the
//          program sees how far it got.
// Exit status 0 when every operation was run (failures included).
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "manager_from_json.hpp"
#include "vyn_sync/logging/logger.hpp"

using namespace vyn_sync;
using json = nlohmann::ordered_json;

namespace {

json run(ProjectManager& manager, const json& operation) {
  const std::string op = operation.at("op");
  const std::string project_id = operation.value("project_id", "");
  const std::string message = operation.value("message", "");
  if (op == "checkout") return manager.checkout_project(project_id, operation.value("version_id", ""), message);
  if (op == "checkin") return manager.checkin_project(project_id, message);
  if (op == "discard") return manager.discard_checkout(project_id, message);
  if (op == "lock") return manager.lock_project(project_id, message);
  if (op == "unlock") return manager.unlock_project(project_id, message);
  if (op == "latest") return manager.get_project_latest_version_state(project_id);
  if (op == "states") return manager.get_checkout_states();
  if (op == "open_path")
    return manager.resolve_project_open_path(project_id, operation.value("version_id", ""),
                                             operation.value("fallback_path", ""));
  throw std::invalid_argument("unknown operation " + op);
}

json stored_checkouts(ProjectDatabase& database) {
  json checkouts = json::array();
  for (const auto& state : database.get_all_checkout_states())
    checkouts.push_back({{"project_id", state.project_id},
                         {"sandbox_root", state.sandbox_root},
                         {"base_version_id", state.base_version_id},
                         {"baseline_manifest", state.baseline_manifest}});
  return checkouts;
}

}  // namespace

int main() {
  json input = json::parse(std::string(std::istreambuf_iterator<char>(std::cin), {}));
  LoggingManager log("sync_client", input.at("log_dir").get<std::string>(), LogLevel::debug, 100, 5, false);
  json output{{"results", json::array()}};
  auto manager = drivers::manager_from_json(input);
  for (const auto& operation : input.value("operations", json::array())) {
    json outcome;
    try {
      outcome = {{"ok", true}, {"result", run(*manager, operation)}};
    } catch (const std::exception& error) {
      outcome = {{"ok", false}, {"error", error.what()}};
    }
    std::cerr << outcome.dump() << std::endl;
    output["results"].push_back(outcome);
  }
  output["checkouts"] = stored_checkouts(*manager->project_database());
  log.close();
  std::cout << output.dump() << std::endl;
  return 0;
}
