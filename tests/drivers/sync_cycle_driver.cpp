// Test-only program (never installed): builds a ProjectManager from a JSON
// description read on standard input, runs one sync cycle and prints a JSON
// summary on standard output, for the end-to-end tests of the sync cycle.
//
// Input:  {"home": service home folder, "log_dir": folder for a plain-text
//          "sync_client.log",
//          "manager": {"api_url", "username", "password", "auth_token",
//                      "storage_path", "storage_type", "network_domain",
//                      "network_username", "network_password"},
//          "smb_port": SMB port of the share (tests run Samba on a port of
//                      their own; the product always uses 445),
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

#include "vyn_sync/helpers/logger.hpp"
#include "vyn_sync/engine/project_manager.hpp"
#include "vyn_sync/storage/smb/smb_storage_strategy.hpp"

using namespace vyn_sync;
using json = nlohmann::ordered_json;

namespace {

json stored_versions(SQLiteProjectDatabase& database) {
  json versions = json::array();
  for (const auto& row : database.get_history()) {
    versions.push_back({{"project_id", row["project_id"]}, {"version_id", row["version_id"]},
                        {"version", row["version"]}, {"updated_time", row["updated_time"]},
                        {"location", row["location"]}});
  }
  return versions;
}

std::optional<std::vector<std::string>> selection_of(const json& cycle) {
  auto ids = cycle.value("selected_project_ids", json());
  if (ids.is_null()) return std::nullopt;
  return ids.get<std::vector<std::string>>();
}

// The product's storages, with SMB shares reached on `smb_port`.
CollaboratorFactories factories_for(const json& input) {
  CollaboratorFactories factories;
  if (!input.contains("smb_port")) return factories;
  auto port = input.at("smb_port").get<std::uint16_t>();
  factories.make_storage = [port](const StorageConfig& config, const OptionalLogger& logger) {
    if (config.storage_type != static_cast<int>(StorageType::NETWORK)) return build_storage_strategy(config, logger);
    SmbCredentials credentials{config.network_username, config.network_password, config.network_domain};
    return std::shared_ptr<StorageStrategy>(
        std::make_shared<SmbStorageStrategy>(config.path, credentials, Logger("sync_client"), port));
  };
  return factories;
}

}  // namespace

int main() {
  json input = json::parse(std::string(std::istreambuf_iterator<char>(std::cin), {}));
  LoggingManager log("sync_client", input.at("log_dir").get<std::string>(), LogLevel::debug, 100, 5, false);
  const json& settings = input.at("manager");
  const json cycle = input.value("cycle", json::object());
  json summary{{"error", ""}, {"saved_versions", nullptr}, {"progress", json::array()}};
  int status = 0;
  try {
    ApiCredentials credentials{settings.value("username", ""), settings.value("password", ""),
                               settings.value("auth_token", ""), settings.value("api_url", "")};
    StorageConfig storage{settings.value("storage_type", 0), settings.value("storage_path", ""),
                          settings.value("network_domain", ""), settings.value("network_username", ""),
                          settings.value("network_password", "")};
    ProjectManager manager(credentials, storage, Logger("sync_client"),
                           ServicePaths::from_base_dir(input.at("home").get<std::string>()),
                           [&](const json& progress) { summary["progress"].push_back(progress); },
                           factories_for(input));
    summary["ready"] = manager.can_sync();
    try {
      summary["saved_versions"] = manager.sync_now(
          selection_of(cycle), cycle.value("version_policy", "all"), cycle.value("last_n_versions", 3),
          cycle.value("delete_older_versions", false), cycle.value("updated_after_time_utc", ""));
    } catch (const std::exception& error) {
      summary["error"] = error.what();
      status = 1;
    }
    summary["last_sync_timestamp"] = manager.project_database()->get_last_sync_timestamp();
    summary["versions"] = stored_versions(*manager.project_database());
  } catch (const std::exception& error) {
    summary["error"] = std::string("construction failed: ") + error.what();
    status = 1;
  }
  log.close();
  std::cout << summary.dump() << std::endl;
  return status;
}
