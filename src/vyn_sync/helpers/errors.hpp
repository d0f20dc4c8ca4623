// Error kinds shared by every module. Failures are exceptions carrying the
// user-facing message; `InvalidArgument` marks invalid input.
#pragma once

#include <stdexcept>

namespace vyn_sync {

struct InvalidArgument : std::invalid_argument { using std::invalid_argument::invalid_argument; };

}  // namespace vyn_sync
