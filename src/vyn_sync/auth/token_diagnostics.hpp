// The only form in which a token may appear in a log line: whether it is
// there, its SHA-256 fingerprint and length, and the safe claims of its JWT
// payload. The token itself, its signature and other claims never appear.
// Thread-safe: pure functions.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>

namespace vyn_sync {

// The claims diagnostics may copy, in the order they are reported.
inline constexpr std::array<const char*, 16> SAFE_CLAIMS = {"sub",
                                                            "iss",
                                                            "aud",
                                                            "client_id",
                                                            "token_use",
                                                            "email",
                                                            "email_verified",
                                                            "cognito:username",
                                                            "cognito:groups",
                                                            "custom:isSystemUser",
                                                            "custom:superTenantId",
                                                            "custom:tenantId",
                                                            "custom:userId",
                                                            "auth_time",
                                                            "iat",
                                                            "exp"};

// {"present": false} for an empty (trimmed) token; otherwise "present",
// "sha256", "length", "jwt_decoded" and, when a payload could be read,
// "claims" (safe claims in SAFE_CLAIMS order) and "claim_keys" (all keys, sorted).
nlohmann::ordered_json token_diagnostics(const std::string& token);

// The diagnostics as log lines show them: JSON text with sorted keys.
std::string token_diagnostics_text(const std::string& token);

// The safe claims that differ between two tokens, keyed in sorted order:
// {"claim": {"previous": old or null, "refreshed": new or null}}.
nlohmann::json token_claim_differences(const std::string& previous_token, const std::string& new_token);

}  // namespace vyn_sync
