// Mapping of GraphQL answer items into the project records, on any JSON.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "vyn_sync/api/graphql_payload_mapping.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto item = nlohmann::json::parse(data, data + size, nullptr, false);
  if (item.is_discarded()) return 0;
  try {
    (void)vyn_sync::errors_text(item);
    (void)vyn_sync::project_from_item(item);
    (void)vyn_sync::project_version_from_item(item);
    (void)vyn_sync::group_from_payload(item);
    (void)vyn_sync::batch_project_from_item(item);
    (void)vyn_sync::vendor_filters_from_vendors(item);
  } catch (const nlohmann::json::exception&) {
    // A wrongly shaped answer is an error the caller reports; only crashes count.
  }
  return 0;
}
