#include "vyn_sync/config/machine_identity.hpp"

#include <optional>

#include "vyn_sync/crypto/digest.hpp"
#include "vyn_sync/platform/default_layout.hpp"
#include "vyn_sync/platform/machine_identity_sources.hpp"
#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/whole_files.hpp"

namespace vyn_sync {

namespace {

MachineIdentity identity(std::string text, std::string source) {
  return MachineIdentity{text, std::move(source), text};
}

// Reached only on Windows; elsewhere the branch that calls it is discarded.
[[maybe_unused]] std::optional<MachineIdentity> windows_registry_identity() {
  auto guid =
      platform::read_local_machine_registry_text(WINDOWS_MACHINE_GUID_REGISTRY_PATH, WINDOWS_MACHINE_GUID_VALUE_NAME);
  if (!guid || trim(*guid).empty()) return std::nullopt;
  return identity(trim(*guid), std::string("windows registry: ") + WINDOWS_MACHINE_GUID_REGISTRY_PATH + "\\" +
                                   WINDOWS_MACHINE_GUID_VALUE_NAME);
}

}  // namespace

MachineIdentity fallback_machine_identity() {
  auto host = platform::describe_host();
  return identity(sha256_hex(host.node_name + ":" + host.hardware_type), FALLBACK_MACHINE_IDENTITY_SOURCE);
}

MachineIdentity machine_identity_from_files(const std::vector<std::filesystem::path>& id_files) {
  for (const auto& path : id_files) {
    // An unreadable file counts as empty: the next source is tried.
    auto text = read_trimmed_text_file(path);
    if (!text.empty()) return identity(text, "linux file: " + path.string());
  }
  return fallback_machine_identity();
}

MachineIdentity load_machine_identity() {
  if constexpr (platform::is_windows()) {
    // The Linux files are never consulted on Windows.
    if (auto registry = windows_registry_identity()) return *registry;
    return fallback_machine_identity();
  } else {
    return machine_identity_from_files(LINUX_MACHINE_ID_PATHS);
  }
}

}  // namespace vyn_sync
