// The settings store: the settings file and access to saved secrets.
// Minimal form until the YAML store lands: it holds the paths and logger the
// runtime hands to the sync service.
#pragma once

#include "vyn_sync/helpers/logger.hpp"
#include "vyn_sync/service/paths.hpp"

namespace vyn_sync {

class YamlSettingsStore {
 public:
  YamlSettingsStore(ServicePaths paths, Logger logger) : paths_(std::move(paths)), logger_(std::move(logger)) {}

  const ServicePaths& paths() const { return paths_; }

 private:
  ServicePaths paths_;
  Logger logger_;
};

}  // namespace vyn_sync
