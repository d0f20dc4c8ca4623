// Random version-4 UUIDs in their 36-character lower-case text form.
// Thread-safety: safe from any thread (OpenSSL's random source).
#pragma once

#include <string>

namespace vyn_sync {

// Throws std::runtime_error when the random source fails.
std::string random_uuid4();

}  // namespace vyn_sync
