// One event of the service's event stream as a line a person reads:
// "23:10:00  Sync finished: up_to_date, 0 downloaded, 0 failed, 3 skipped".
// Thread-safety: pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vyn_sync::cli {

std::string event_line(const nlohmann::ordered_json& event);

}  // namespace vyn_sync::cli
