// When a saved Cognito token is due for a refresh, and the expiry saved with
// refreshed tokens. Both sign-in modes (SSO and password login) use them.
// Thread-safe: pure functions of their arguments.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace vyn_sync {

// A refresh is due when `now` is at or after the expiry minus 300 seconds.
// Blank or unreadable "expires_at" text never asks for one; a time without
// offset is UTC.
bool _sso_refresh_required(const std::string& expires_at, std::chrono::system_clock::time_point now);

// The expiry of tokens that live `expires_in` seconds from `now` (a whole
// number above 0, as number or text) as ISO 8601 UTC text; "" otherwise.
std::string _sso_expires_at(const nlohmann::json& expires_in, std::chrono::system_clock::time_point now);

}  // namespace vyn_sync
