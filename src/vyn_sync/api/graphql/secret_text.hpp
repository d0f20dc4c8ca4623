// Keeping one known secret (a password) out of logged text. A peer may echo
// the secret back inside JSON, where it appears escaped ("\"", "\\", "\u00e9")
// rather than as typed, so each form a JSON writer can give it is removed,
// and JSON is also redacted value by value after parsing.
// Thread-safety: pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vyn_sync {

inline constexpr const char* REDACTED_TEXT = "<redacted>";

// `text` with every occurrence of the secret as typed and in its JSON-escaped
// forms (non-ASCII kept as UTF-8 or written as \u escapes) replaced by
// "<redacted>". An empty secret changes nothing.
std::string without_secret(std::string text, const std::string& secret);

// A copy of `value` whose texts and keys have the secret replaced as above.
nlohmann::json json_without_secret(const nlohmann::json& value, const std::string& secret);

// A body received from a peer, for the log: scrubbed as text; when it is JSON
// whose parsed texts still hold the secret (written with escapes of its own
// choosing), the redacted JSON in compact form instead.
std::string body_without_secret(const std::string& body, const std::string& secret);

}  // namespace vyn_sync
