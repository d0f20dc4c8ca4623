// Reading a GraphQL answer as the client does (within the nesting bound),
// then its log form (size and list lengths, or the redacted value) and the
// mapping of its items into the project records, on any text.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vyn_sync/api/graphql/graphql_api_manager.hpp"
#include "vyn_sync/api/graphql/payload_mapping.hpp"
#include "vyn_sync/util/json_parse.hpp"
#include "vyn_sync/util/json_text.hpp"

namespace mapping = vyn_sync::graphql_mapping;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vyn_sync::json_shape(text, vyn_sync::GraphQLManager::MAX_ANSWER_DEPTH);
  auto item = vyn_sync::parse_json_or_discarded(text, vyn_sync::GraphQLManager::MAX_ANSWER_DEPTH);
  if (item.is_discarded()) return 0;
  (void)vyn_sync::json_text(vyn_sync::GraphQLManager::_sanitize_graphql_value(item));
  try {
    (void)mapping::errors_text(item);
    (void)mapping::project_from_item(item);
    (void)mapping::project_version_from_item(item, vyn_sync::OptionalLogger());
    (void)mapping::group_from_payload(item);
    (void)mapping::batch_project_from_item(item);
    (void)mapping::vendor_filters_from_vendors(item);
  } catch (const nlohmann::json::exception&) {
    // A wrongly shaped answer is an error the caller reports; only crashes count.
  }
  return 0;
}
