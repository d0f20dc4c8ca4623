// The redaction every logged GraphQL payload passes through.
#include <array>
#include <vector>

#include "vyn_sync/api/graphql/graphql_api_manager.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {
constexpr std::array<std::string_view, 5> SECRET_KEY_PARTS = {"password", "token", "secret", "authorization",
                                                              "downloadurl"};
constexpr std::string_view PRESIGNED_URL_MARK = "X-Amz-Signature=";

bool is_secret_key(std::string_view key) {
  std::string normalised;
  for (char c : to_lower(key)) {
    if (c != '_') normalised += c;
  }
  for (auto part : SECRET_KEY_PARTS) {
    if (normalised.find(part) != std::string::npos) return true;
  }
  return false;
}

// One value still to copy: where it comes from, the key it is held under and
// the place prepared for its copy.
struct PendingValue {
  const nlohmann::json* source;
  std::string_view key;
  nlohmann::json* target;
};

// A scalar's copy, or the empty container its children will be copied into.
nlohmann::json sanitised_shell(const nlohmann::json& value, std::string_view key) {
  if (is_secret_key(key)) return "<redacted>";
  if (value.is_object()) return nlohmann::json::object();
  if (value.is_array()) return nlohmann::json::array();
  if (value.is_string() && value.get_ref<const std::string&>().find(PRESIGNED_URL_MARK) != std::string::npos) {
    return "<redacted-presigned-url>";
  }
  return value;
}
}  // namespace

// Walks with a list of its own rather than the call stack: a payload comes
// from the cloud and may be nested as deep as it likes. Each container gets
// all its slots before any is filled, so the slots never move.
nlohmann::json GraphQLManager::_sanitize_graphql_value(const nlohmann::json& value, std::string_view key) {
  nlohmann::json result;
  std::vector<PendingValue> pending{{&value, key, &result}};
  while (!pending.empty()) {
    auto [source, held_under, target] = pending.back();
    pending.pop_back();
    *target = sanitised_shell(*source, held_under);
    if (target->is_object()) {
      for (const auto& [child_key, child] : source->items()) {
        pending.push_back({&child, child_key, &(*target)[child_key]});
      }
    } else if (target->is_array()) {
      target->get_ref<nlohmann::json::array_t&>().resize(source->size());
      for (size_t i = 0; i < source->size(); ++i) pending.push_back({&(*source)[i], held_under, &(*target)[i]});
    }
  }
  return result;
}

}  // namespace vyn_sync
