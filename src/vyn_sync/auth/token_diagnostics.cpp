/*
 * Describes a token for the log without showing it: a SHA-256 hash, a length and, when the payload
 * can be read, selected claims and the names of all claims. The comparison of two tokens goes
 * through the same description, so it too can only show claims from SAFE_CLAIMS. Insertion-ordered
 * JSON keeps the reporting order until the log text or the comparison converts it to sorted JSON.
 */
#include "vyn_sync/auth/token_diagnostics.hpp"

#include "vyn_sync/auth/jwt_payload.hpp"
#include "vyn_sync/crypto/digest.hpp"
#include "vyn_sync/util/json_text.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

nlohmann::ordered_json safe_claims_of(const nlohmann::json& payload) {
  nlohmann::ordered_json claims = nlohmann::ordered_json::object();
  // Walks the allowed list, not the payload: a claim that is not listed stays out, and the order
  // is the list's.
  for (const char* claim : SAFE_CLAIMS) {
    if (auto found = payload.find(claim); found != payload.end()) claims[claim] = *found;
  }
  return claims;
}

nlohmann::ordered_json payload_with_sorted_keys(const nlohmann::json& payload) {
  nlohmann::ordered_json keys = nlohmann::ordered_json::array();
  for (const auto& item : payload.items()) keys.push_back(item.key());  // nlohmann::json iterates in key order
  return keys;
}

nlohmann::json claims_of(const std::string& token) {
  auto diagnostics = nlohmann::json(token_diagnostics(token));
  auto found = diagnostics.find("claims");
  return found == diagnostics.end() ? nlohmann::json::object() : *found;
}

nlohmann::json claim_or_null(const nlohmann::json& claims, const std::string& key) {
  auto found = claims.find(key);
  return found == claims.end() ? nlohmann::json(nullptr) : *found;
}

}  // namespace

nlohmann::ordered_json token_diagnostics(const std::string& token) {
  auto text = trim(token);
  nlohmann::ordered_json diagnostics = {{"present", !text.empty()}};
  if (text.empty()) return diagnostics;
  diagnostics["sha256"] = sha256_hex(text);
  diagnostics["length"] = utf8_length(text);
  auto payload = extract_jwt_payload(text);
  // An empty payload object counts as not decoded, because extract_jwt_payload gives the same for
  // unreadable text.
  diagnostics["jwt_decoded"] = !payload.empty();
  if (payload.empty()) return diagnostics;
  diagnostics["claims"] = safe_claims_of(payload);
  diagnostics["claim_keys"] = payload_with_sorted_keys(payload);
  return diagnostics;
}

std::string token_diagnostics_text(const std::string& token) {
  return json_text(nlohmann::json(token_diagnostics(token)));
}

nlohmann::json token_claim_differences(const std::string& previous_token, const std::string& new_token) {
  auto previous = claims_of(previous_token);
  auto refreshed = claims_of(new_token);
  auto keys = previous;
  keys.update(refreshed);  // the union of both key sets, sorted
  nlohmann::json differences = nlohmann::json::object();
  for (const auto& item : keys.items()) {
    // A missing claim counts as null, so absent and null are no difference; iat 100 followed by
    // 200 gives previous 100 and refreshed 200.
    auto old_value = claim_or_null(previous, item.key());
    auto new_value = claim_or_null(refreshed, item.key());
    if (old_value != new_value) differences[item.key()] = {{"previous", old_value}, {"refreshed", new_value}};
  }
  return differences;
}

}  // namespace vyn_sync
