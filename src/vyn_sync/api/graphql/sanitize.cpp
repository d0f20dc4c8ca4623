// The redaction every logged GraphQL payload passes through.
#include <array>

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
}  // namespace

nlohmann::json GraphQLManager::_sanitize_graphql_value(const nlohmann::json& value, std::string_view key) {
  if (is_secret_key(key)) return "<redacted>";
  if (value.is_object()) {
    auto sanitised = nlohmann::json::object();
    for (const auto& [child_key, child] : value.items())
      sanitised[child_key] = _sanitize_graphql_value(child, child_key);
    return sanitised;
  }
  if (value.is_array()) {
    auto sanitised = nlohmann::json::array();
    for (const auto& element : value) sanitised.push_back(_sanitize_graphql_value(element, key));
    return sanitised;
  }
  if (value.is_string() && value.get<std::string>().find(PRESIGNED_URL_MARK) != std::string::npos) {
    return "<redacted-presigned-url>";
  }
  return value;
}

}  // namespace vyn_sync
