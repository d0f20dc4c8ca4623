/*
 * Builds the JSON that front ends read about checkouts and picks the path to open for a project.
 * The list view filters the database's checkout states and passes the rest through the
 * single-checkout mapping, so both have the same shape. The path lookup answers from a matching
 * checkout first and only otherwise calls `_local_open_path`, which may copy a file from the share
 * or throw.
 */
#include "vyn_sync/engine/checkout/checkout_views.hpp"

#include "vyn_sync/engine/checkout/checkout_sources.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

nlohmann::ordered_json _checkout_payload(const ProjectCheckoutState& checkout) {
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

std::vector<nlohmann::ordered_json> _accessible_checkout_payloads(ProjectDatabase& database,
                                                                  const std::set<std::string>& accessible) {
  std::vector<nlohmann::ordered_json> payloads;
  // The stored id is trimmed for the lookup only, so `accessible` must hold trimmed ids; the
  // database's order is kept.
  for (const auto& checkout : database.get_all_checkout_states())
    if (accessible.count(trim(checkout.project_id))) payloads.push_back(_checkout_payload(checkout));
  return payloads;
}

nlohmann::ordered_json _resolve_project_open_path(const SyncRuntime& runtime,
                                                  const std::filesystem::path& checkouts_dir,
                                                  const std::string& project_id, const std::string& version_id,
                                                  const std::string& fallback_path) {
  std::string wanted = trim(version_id);
  // Without a database there is no checkout to find, and the request falls through to the fallback
  // path.
  auto checkout = runtime.project_database ? runtime.project_database->get_checkout_state(project_id) : std::nullopt;
  // With base version "v3" checked out, " v3 " or an empty id gives the sandbox, while "v2" goes
  // to the fallback and reports "checked_out" false.
  if (checkout && (wanted.empty() || wanted == checkout->base_version_id)) {
    const std::string& path = checkout->open_path.empty() ? checkout->sandbox_root : checkout->open_path;
    return {
        {"project_id", project_id}, {"version_id", checkout->base_version_id}, {"path", path}, {"checked_out", true}};
  }
  return {{"project_id", project_id},
          {"version_id", wanted},
          {"path", _local_open_path(runtime, checkouts_dir, project_id, wanted, fallback_path)},
          {"checked_out", false}};
}

}  // namespace vyn_sync
