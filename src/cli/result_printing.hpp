// How sync-cli prints its result map: as JSON (indent 2, keys sorted,
// non-ASCII escaped) or as labelled text blocks in a fixed order.
// Thread-safety: pure functions of their arguments.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "cli/actions.hpp"

namespace vyn_sync::cli {

std::string format_result(const ResultMap& result, bool json);

// The "sync_status" line of the status block: the progress message while a
// sync runs, "Idle" otherwise.
std::string status_message(const nlohmann::ordered_json& status);

}  // namespace vyn_sync::cli
