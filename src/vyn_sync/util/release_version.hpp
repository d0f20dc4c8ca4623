// The release version recorded by the build.
#pragma once

#include <string>

namespace vyn_sync {

inline constexpr const char* DEV_VERSION = "0.0.0+dev";

// The recorded version, or "0.0.0+dev" when the build recorded none.
std::string release_version();
// Same rule applied to a recorded value (tests).
std::string release_version_from(const std::string& recorded);

}  // namespace vyn_sync
