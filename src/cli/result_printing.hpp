// How sync-cli prints its result map: as JSON (indent 2, keys sorted,
// non-ASCII escaped) or as text blocks in a fixed order, each labelled with
// what its answer says was done.
// Thread-safety: pure functions of their arguments.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "cli/actions.hpp"

namespace vyn_sync::cli {

std::string format_result(const ResultMap& result, bool json);

// Whether a check-in answer left a complete new version (or had nothing to
// check in).
bool checkin_completed(const nlohmann::ordered_json& answer);

// The line to show when an answer says its action did not do what was asked
// although the service raised no error (a discard refused because another
// holds the lock: its "refused" reason; a check-in whose new version the
// cloud did not complete); "" when every action did.
std::string unfinished_action_error(const ResultMap& result);

// The "sync_status" line of the status block: the progress message while a
// sync runs, "Idle" otherwise.
std::string status_message(const nlohmann::ordered_json& status);

}  // namespace vyn_sync::cli
