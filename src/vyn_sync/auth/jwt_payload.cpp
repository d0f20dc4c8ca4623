/*
 * Cuts the token at its dots and decodes the second segment; each step that fails yields the same
 * empty object, so callers need no error path.
 */
#include "vyn_sync/auth/jwt_payload.hpp"

#include "vyn_sync/util/base64.hpp"
#include "vyn_sync/util/json_parse.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

nlohmann::json extract_jwt_payload(const std::string& token) {
  auto empty = nlohmann::json::object();
  auto segments = split(trim(token), '.');
  if (segments.size() < 2) return empty;
  auto bytes = base64url_decode(segments[1]);
  if (!bytes) return empty;
  auto payload = parse_json_or_discarded(*bytes);
  return payload.is_object() ? payload : empty;
}

}  // namespace vyn_sync
