/*
 * Copies the stored state of a checkout field by field into a map that keeps its keys in the order
 * they are listed here.
 */
#include "vyn_sync/engine/checkout/checkout_payload.hpp"

namespace vyn_sync {

nlohmann::ordered_json _checkout_payload(const ProjectCheckoutState& checkout) {
  // `acquired_lock` is optional and is read only when set. Wrapping its value in a JSON type gives
  // both branches of the conditional a common type, so an absent lock becomes null and stays
  // distinct from false.
  return {{"project_id", checkout.project_id},
          {"project_name", checkout.project_name},
          {"base_version_id", checkout.base_version_id},
          {"base_version", checkout.base_version},
          {"source_location", checkout.source_location},
          {"sandbox_root", checkout.sandbox_root},
          {"open_path", checkout.open_path},
          {"ide_type", checkout.ide_type},
          {"ide_version", checkout.ide_version},
          {"vendor_id", checkout.vendor_id},
          {"ide_config_id", checkout.ide_config_id},
          {"lock_message", checkout.lock_message},
          {"acquired_lock", checkout.acquired_lock ? nlohmann::ordered_json(*checkout.acquired_lock) : nullptr},
          {"created_at", checkout.created_at},
          {"updated_at", checkout.updated_at}};
}

}  // namespace vyn_sync
