// Whether removing the service would lose local work: reads the project
// database file directly, so it works while the service is stopped (the
// uninstaller runs it after stopping the service).
#pragma once

#include <ostream>

#include "vyn_sync/config/paths.hpp"

namespace vyn_sync::cli {

inline constexpr int UNINSTALL_BLOCKED_BY_CHECKOUTS = 10;
inline constexpr int UNINSTALL_SAFETY_CHECK_FAILED = 11;

// 0 with "No local project checkouts found.", 10 when checkouts exist, 11 when
// the database cannot be read (the reason on `err`).
int check_uninstall_safe(const ServicePaths& paths, std::ostream& out, std::ostream& err);

}  // namespace vyn_sync::cli
