// Builds unsigned test JWTs: header.payload.signature with URL-safe base64.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "vyn_sync/util/base64.hpp"

namespace vyn_sync::test_support {

inline std::string jwt_with_payload_text(const std::string& payload_text) {
  return base64url_encode(R"({"alg":"RS256","kid":"k1"})") + "." + base64url_encode(payload_text) + ".c2lnbmF0dXJl";
}

inline std::string jwt(const nlohmann::json& payload) { return jwt_with_payload_text(payload.dump()); }

}  // namespace vyn_sync::test_support
