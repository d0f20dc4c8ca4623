// Message digests. Thread-safe: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace vyn_sync {

// Lower-case hexadecimal SHA-256 digest (64 characters) of the bytes.
std::string sha256_hex(std::string_view data);

}  // namespace vyn_sync
