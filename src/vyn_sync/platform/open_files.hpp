// How many files (sockets included) the process may hold open at once.
// Thread-safety: safe from any thread; meant for start-up.
#pragma once

#include <cstddef>

namespace vyn_sync::platform {

// Raises the soft limit on open files to the hard limit when it is lower and
// returns the soft limit now in force. Windows has no such per-process limit
// on sockets: returns `unlimited`.
std::size_t raise_open_file_limit(std::size_t unlimited) noexcept;

}  // namespace vyn_sync::platform
