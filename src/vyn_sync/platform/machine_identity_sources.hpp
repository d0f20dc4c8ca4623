// Where the operating system keeps a machine's identity: the Windows registry
// and the host's name and hardware type. The Linux machine-id files are plain
// files and are read by the caller. Thread-safe: each call reads afresh.
#pragma once

#include <optional>
#include <string>

namespace vyn_sync::platform {

// Windows: the text value `value_name` of the key `key_path` under
// HKEY_LOCAL_MACHINE, as UTF-8; nullopt when it cannot be read. Other
// systems have no registry: always nullopt.
std::optional<std::string> read_local_machine_registry_text(const std::string& key_path, const std::string& value_name);

struct HostDescription {
  std::string node_name;      // the host's network node name
  std::string hardware_type;  // the machine's hardware type, such as "x86_64"
};

HostDescription describe_host();

}  // namespace vyn_sync::platform
