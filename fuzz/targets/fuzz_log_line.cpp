// The log tool's line decoder on any line, with a fixed key pair.
#include <sodium.h>

#include <cstdint>
#include <string>

#include "vyn_sync/logging/encrypted_log_handler.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto keys = [] {
    if (sodium_init() < 0) __builtin_trap();
    std::pair<vyn_sync::X25519Key, vyn_sync::X25519Key> pair;
    crypto_box_keypair(pair.first.data(), pair.second.data());
    return pair;
  }();
  (void)vyn_sync::open_log_line(std::string(reinterpret_cast<const char*>(data), size), keys.first, keys.second);
  return 0;
}
