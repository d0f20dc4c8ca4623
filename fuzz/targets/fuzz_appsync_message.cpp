// The lock event listener's message handling on any frame text.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vyn_sync/service/lock_events/appsync_protocol.hpp"
#include "vyn_sync/util/json_parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Parsed as the listener parses a frame: within the nesting bound.
  auto message = vyn_sync::parse_json_or_discarded(std::string_view(reinterpret_cast<const char*>(data), size));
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
