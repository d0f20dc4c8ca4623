// Error kinds shared by every layer. Failures are exceptions carrying the
// user-facing message; `InvalidArgument` marks invalid input (the control
// server answers it with 400, every other failure with 500).
// `ConfigurationError` marks a start-up failure that only the machine's
// administrator can mend (no or a bad log key, an unreadable settings file,
// the control port taken): sync-service ends with EX_CONFIG for it, so a
// service manager stops restarting it.
#pragma once

#include <stdexcept>

namespace vyn_sync {

struct InvalidArgument : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

struct ConfigurationError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace vyn_sync
