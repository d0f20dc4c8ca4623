// Which version storage a storage configuration gives: the configuration
// record the project manager compares to decide whether to rebuild its
// storage, and the one function that builds a storage from it.
//
// Thread-safety: StorageConfig is a plain value; building is safe from any
// thread (each call makes a new storage object).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vyn_sync/logging/optional_logger.hpp"
#include "vyn_sync/storage/storage_strategy.hpp"

namespace vyn_sync {

// Describes the active storage; equal records need no rebuild.
struct StorageConfig {
  int storage_type = 0;  // a StorageType value
  std::string path;      // local base folder, or UNC path for NETWORK
  std::string network_domain;
  std::string network_username;
  std::string network_password;

  bool operator==(const StorageConfig&) const = default;
};

// Makes the storage a configuration with a non-empty path describes.
using StorageFactory = std::function<std::shared_ptr<StorageStrategy>(const StorageConfig&, const OptionalLogger&)>;

// The product's storages: NETWORK (1) gives an SmbStorageStrategy over the
// path as UNC location with the network credentials (no connection is made
// yet); every other type a LocalStorageStrategy over the path, which creates
// the folder. Throws when the storage cannot be made: InvalidArgument for a
// network path that is not a UNC path, a file-system error for a folder that
// cannot be created.
std::shared_ptr<StorageStrategy> build_storage_strategy(const StorageConfig& config, const OptionalLogger& logger);

}  // namespace vyn_sync
