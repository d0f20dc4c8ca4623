// Reading the payload of a JSON Web Token without checking it: used only to
// route (tenant id) and to describe tokens in logs, never to decide access.
// Thread-safe: a pure function.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vyn_sync {

// The token's payload object; an empty object when the token is empty, has
// no second segment, or that segment is not URL-safe base64 (with or without
// padding) of a JSON object.
nlohmann::json extract_jwt_payload(const std::string& token);

}  // namespace vyn_sync
