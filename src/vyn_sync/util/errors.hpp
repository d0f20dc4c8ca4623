// Error kinds shared by every layer. Failures are exceptions carrying the
// user-facing message; `InvalidArgument` marks invalid input (the control
// server answers it with 400, every other failure with 500).
#pragma once

#include <stdexcept>

namespace vyn_sync {

struct InvalidArgument : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

}  // namespace vyn_sync
