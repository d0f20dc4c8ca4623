/*
 * Replaces a known secret in plain text, in JSON values and in received bodies. Plain text is
 * searched for the secret and its JSON-escaped spellings, while parsed JSON needs only the typed
 * form because parsing has already undone the escapes. A received body goes through the text pass
 * first and through the JSON pass only if the secret still shows after parsing.
 */
#include "vyn_sync/api/graphql/secret_text.hpp"

#include <algorithm>
#include <vector>

#include "vyn_sync/util/json_parse.hpp"
#include "vyn_sync/util/json_text.hpp"

namespace vyn_sync {

namespace {

// `part` must not be empty, or the loop would never end; the public functions return early for an
// empty secret. The search resumes behind the inserted marker, so a secret such as "red" is not
// found again inside "<redacted>".
std::string replaced(std::string text, const std::string& part) {
  const std::string redacted = REDACTED_TEXT;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + redacted.size())) {
    text.replace(at, part.size(), redacted);
  }
  return text;
}

// Dumps the secret as a JSON string and strips the outer quotes: a"b is dumped as "a\"b" and
// returned as a\"b. The replace handler keeps invalid UTF-8 from throwing.
std::string json_escaped(const std::string& secret, bool ascii_only) {
  auto quoted = nlohmann::json(secret).dump(-1, ' ', ascii_only, nlohmann::json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

// As typed, and escaped as JSON with non-ASCII kept as UTF-8 or written as
// \u escapes (our own log texts do the latter).
std::vector<std::string> secret_forms(const std::string& secret) {
  std::vector<std::string> forms = {secret};
  for (bool ascii_only : {false, true}) {
    auto form = json_escaped(secret, ascii_only);
    // A plain ASCII secret without characters to escape has the same spelling three times and is
    // kept once.
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(form);
  }
  return forms;
}

bool holds_secret(const nlohmann::json& value, const std::string& secret) {
  if (value.is_string()) return value.get_ref<const std::string&>().find(secret) != std::string::npos;
  if (value.is_object()) {
    for (const auto& [key, child] : value.items()) {
      if (key.find(secret) != std::string::npos || holds_secret(child, secret)) return true;
    }
  }
  if (value.is_array()) {
    for (const auto& child : value) {
      if (holds_secret(child, secret)) return true;
    }
  }
  return false;
}

}  // namespace

std::string without_secret(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (const auto& form : secret_forms(secret)) text = replaced(std::move(text), form);
  return text;
}

nlohmann::json json_without_secret(const nlohmann::json& value, const std::string& secret) {
  if (secret.empty()) return value;
  if (value.is_string()) return replaced(value.get<std::string>(), secret);
  if (value.is_object()) {
    auto redacted = nlohmann::json::object();
    for (const auto& [key, child] : value.items()) {
      redacted[replaced(key, secret)] = json_without_secret(child, secret);
    }
    return redacted;
  }
  if (value.is_array()) {
    auto redacted = nlohmann::json::array();
    for (const auto& child : value) redacted.push_back(json_without_secret(child, secret));
    return redacted;
  }
  return value;
}

std::string body_without_secret(const std::string& body, const std::string& secret) {
  if (secret.empty()) return body;
  auto scrubbed = without_secret(body, secret);
  auto parsed = parse_json_or_discarded(scrubbed);
  if (parsed.is_discarded() || !holds_secret(parsed, secret)) return scrubbed;
  return compact_json(json_without_secret(parsed, secret));
}

}  // namespace vyn_sync
