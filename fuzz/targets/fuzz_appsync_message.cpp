// The lock event listener's message handling on any frame text.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "vyn_sync/service/lock_events/appsync_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = nlohmann::json::parse(data, data + size, nullptr, false);
  if (message.is_discarded()) return 0;
  try {
    (void)vyn_sync::message_type(message);
    (void)vyn_sync::keep_alive_timeout_seconds(message);
    (void)vyn_sync::project_lock_event(message);
  } catch (const std::exception&) {
    // The listener treats a throwing message as a protocol error; only crashes count.
  }
  return 0;
}
