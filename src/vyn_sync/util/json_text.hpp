// Writes JSON text the way the system's fixed messages need it: sorted keys,
// ", " and ": " separators (or an indent), non-ASCII as lower-case \uXXXX.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vyn_sync {

// indent < 0: one line with ", " / ": " separators; indent >= 0: that many
// blanks per level with "," at line ends and ": " after keys.
// Keys are written in sorted order for plain objects; ordered_json keeps its order.
std::string json_text(const nlohmann::json& value, int indent = -1);
std::string json_text(const nlohmann::ordered_json& value, int indent = -1);

// Compact JSON with "," and ":" and no blanks, keys sorted (used inside log
// arguments and wire payloads where spacing does not matter).
std::string compact_json(const nlohmann::json& value);

}  // namespace vyn_sync
