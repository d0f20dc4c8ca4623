// Mapping of GraphQL answer items into the project records, on any JSON.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "vyn_sync/api/graphql/payload_mapping.hpp"

namespace mapping = vyn_sync::graphql_mapping;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto item = nlohmann::json::parse(data, data + size, nullptr, false);
  if (item.is_discarded()) return 0;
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
