/*
 * Trims the version the build recorded and falls back to DEV_VERSION if nothing is left, so a
 * blank or whitespace-only record counts as none.
 */
#include "vyn_sync/util/release_version.hpp"

#include "vyn_sync/build_settings.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

std::string release_version_from(const std::string& recorded) {
  auto version = trim(recorded);
  return version.empty() ? DEV_VERSION : version;
}

std::string release_version() { return release_version_from(build_settings::RELEASE_VERSION); }

}  // namespace vyn_sync
