// Test-only program (never installed): builds a ProjectManager from a JSON
// description read on standard input, runs one sync cycle and prints a JSON
// summary on standard output, for the end-to-end tests of the sync cycle.
//
// Input:  the manager description of manager_from_json.hpp, plus
//         {"log_dir": folder for a plain-text "sync_client.log",
//          "cycle": {"selected_project_ids" (list or null), "version_policy",
//                    "last_n_versions", "delete_older_versions",
//                    "updated_after_time_utc"}}
// Output: {"ready", "saved_versions" (null after an error), "error",
//          "last_sync_timestamp", "progress": [...],
//          "versions": [{"project_id", "version_id", "version",
//                        "updated_time", "location"}...]}
// Exit status 0 when the cycle ended normally, 1 when it raised.
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "manager_from_json.hpp"
#include "vyn_sync/logging/logger.hpp"

using namespace vyn_sync;
using json = nlohmann::ordered_json;

namespace {

json stored_versions(SQLiteProjectDatabase& database) {
  json versions = json::array();
  for (const auto& row : database.get_history()) {
    versions.push_back({{"project_id", row["project_id"]},
                        {"version_id", row["version_id"]},
                        {"version", row["version"]},
                        {"updated_time", row["updated_time"]},
                        {"location", row["location"]}});
  }
  return versions;
}

std::optional<std::vector<std::string>> selection_of(const json& cycle) {
  auto ids = cycle.value("selected_project_ids", json());
  if (ids.is_null()) return std::nullopt;
  return ids.get<std::vector<std::string>>();
}

}  // namespace

int main() {
  json input = json::parse(std::string(std::istreambuf_iterator<char>(std::cin), {}));
  LoggingManager log("sync_client", input.at("log_dir").get<std::string>(), LogLevel::debug, 100, 5, false);
  const json cycle = input.value("cycle", json::object());
  json summary{{"error", ""}, {"saved_versions", nullptr}, {"progress", json::array()}};
  int status = 0;
  try {
    auto manager =
        drivers::manager_from_json(input, [&](const json& progress) { summary["progress"].push_back(progress); });
    summary["ready"] = manager->can_sync();
    try {
      summary["saved_versions"] = manager->sync_now(
          selection_of(cycle), cycle.value("version_policy", "all"), cycle.value("last_n_versions", 3),
          cycle.value("delete_older_versions", false), cycle.value("updated_after_time_utc", ""));
    } catch (const std::exception& error) {
      summary["error"] = error.what();
      status = 1;
    }
    summary["last_sync_timestamp"] = manager->project_database()->get_last_sync_timestamp();
    summary["versions"] = stored_versions(*manager->project_database());
  } catch (const std::exception& error) {
    summary["error"] = std::string("construction failed: ") + error.what();
    status = 1;
  }
  log.close();
  std::cout << summary.dump() << std::endl;
  return status;
}
