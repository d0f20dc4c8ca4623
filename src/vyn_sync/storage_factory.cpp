#include "vyn_sync/storage_factory.hpp"

#include <stdexcept>

#include "vyn_sync/config/settings.hpp"
#include "vyn_sync/local_storage_strategy.hpp"

namespace vyn_sync {

namespace {

Logger storage_logger(const OptionalLogger& logger) {
  return logger.get() ? *logger.get() : Logger();
}

}  // namespace

std::shared_ptr<StorageStrategy> build_storage_strategy(const StorageConfig& config, const OptionalLogger& logger) {
  if (config.storage_type == static_cast<int>(StorageType::NETWORK)) {
    // Network shares come with their own storage; until it is part of this
    // build, such a configuration is refused rather than written locally.
    throw std::runtime_error("Network storage (SMB share) is not supported by this build; choose a local storage folder");
  }
  return std::make_shared<LocalStorageStrategy>(config.path, storage_logger(logger));
}

}  // namespace vyn_sync
