/*
 * Reports by exit status whether local checkouts stand in the way of uninstalling; a check that
 * throws never counts as "none found".
 */
#include "cli/uninstall_check.hpp"

#include <exception>

#include "vyn_sync/database/sqlite_project_database.hpp"

namespace vyn_sync::cli {

int check_uninstall_safe(const ServicePaths& paths, std::ostream& out, std::ostream& err) {
  bool has_checkouts = false;
  try {
    has_checkouts = has_local_checkout_states(paths.project_db_path());
  } catch (const std::exception& error) {
    // A status of its own lets the caller tell "could not look" from "checkouts exist".
    err << "Could not verify local checkout state: " << error.what() << "\n";
    return UNINSTALL_SAFETY_CHECK_FAILED;
  }
  if (has_checkouts) {
    out << "Local project checkouts must be resolved before uninstalling.\n";
    return UNINSTALL_BLOCKED_BY_CHECKOUTS;
  }
  out << "No local project checkouts found.\n";
  return 0;
}

}  // namespace vyn_sync::cli
