// The JWT payload reader on any token text.
#include <cstdint>
#include <string>

#include "vyn_sync/auth/jwt_payload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)vyn_sync::extract_jwt_payload(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    // A malformed token is refused with an error; only crashes count.
  }
  return 0;
}
