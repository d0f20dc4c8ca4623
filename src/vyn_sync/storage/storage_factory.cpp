/*
 * Picks the storage for a configuration by its type number: the network type gets an SMB storage,
 * and every other value falls through to a local folder.
 */
#include "vyn_sync/storage/storage_factory.hpp"

#include "vyn_sync/config/settings.hpp"
#include "vyn_sync/platform/file_names.hpp"
#include "vyn_sync/storage/local_storage_strategy.hpp"
#include "vyn_sync/storage/smb/smb_storage_strategy.hpp"

namespace vyn_sync {

std::shared_ptr<StorageStrategy> build_storage_strategy(const StorageConfig& config, const OptionalLogger& logger) {
  // An absent logger becomes a default one, so both storages receive a usable Logger by value.
  Logger storage_logger = logger.get() ? *logger.get() : Logger();
  if (config.storage_type == static_cast<int>(StorageType::NETWORK)) {
    SmbCredentials credentials{config.network_username, config.network_password, config.network_domain};
    return make_smb_storage_strategy(config.path, std::move(credentials), storage_logger);
  }
  return std::make_shared<LocalStorageStrategy>(platform::path_from_utf8(config.path), storage_logger);
}

}  // namespace vyn_sync
