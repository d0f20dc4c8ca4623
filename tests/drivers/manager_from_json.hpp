// Shared by the test drivers: a ProjectManager built from the JSON
// description the end-to-end tests hand a driver on standard input.
//
//   {"home": service home folder,
//    "manager": {"api_url", "username", "password", "auth_token",
//                "storage_path", "storage_type", "network_domain",
//                "network_username", "network_password",
//                "bandwidth_limit_bytes_per_second"},
//    "smb_port": SMB port of the share (tests run Samba on a port of their
//                own; the product always uses 445)}
#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "vyn_sync/engine/project_manager.hpp"
#include "vyn_sync/storage/smb/smb_storage_strategy.hpp"

namespace vyn_sync::drivers {

// The product's storages, with SMB shares reached on `smb_port`.
inline CollaboratorFactories factories_for(const nlohmann::ordered_json& input) {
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

inline std::unique_ptr<ProjectManager> manager_from_json(const nlohmann::ordered_json& input,
                                                         ProgressCallback progress = nullptr) {
  const auto& settings = input.at("manager");
  ApiCredentials credentials{settings.value("username", ""), settings.value("password", ""),
                             settings.value("auth_token", ""), settings.value("api_url", "")};
  StorageConfig storage{settings.value("storage_type", 0), settings.value("storage_path", ""),
                        settings.value("network_domain", ""), settings.value("network_username", ""),
                        settings.value("network_password", "")};
  auto manager = std::make_unique<ProjectManager>(credentials, storage, Logger("sync_client"),
                                                  ServicePaths::from_base_dir(input.at("home").get<std::string>()),
                                                  std::move(progress), factories_for(input));
  manager->set_bandwidth_limit(settings.value("bandwidth_limit_bytes_per_second", std::uint64_t{0}));
  return manager;
}

}  // namespace vyn_sync::drivers
