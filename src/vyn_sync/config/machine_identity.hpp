// The machine's identity, which binds the protected credential store to this
// machine: the Windows "MachineGuid" registry value, else the first non-empty
// Linux machine-id file, else a digest of the host's name and hardware type.
// Thread-safe: pure functions of what the operating system reports.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vyn_sync {

inline const std::vector<std::filesystem::path> LINUX_MACHINE_ID_PATHS = {"/etc/machine-id",
                                                                          "/var/lib/dbus/machine-id"};
inline constexpr const char* WINDOWS_MACHINE_GUID_REGISTRY_PATH = "SOFTWARE\\Microsoft\\Cryptography";
inline constexpr const char* WINDOWS_MACHINE_GUID_VALUE_NAME = "MachineGuid";
inline constexpr const char* FALLBACK_MACHINE_IDENTITY_SOURCE = "fallback: sha256 of host node name and hardware type";

struct MachineIdentity {
  std::string value;      // bytes used in the key derivations: UTF-8 of the trimmed identity text
  std::string source;     // where it came from
  std::string raw_value;  // the identity as text

  bool operator==(const MachineIdentity&) const = default;
};

// This machine's identity, from the first source that yields a non-empty value.
MachineIdentity load_machine_identity();

// The non-Windows rule with the files given (tests): the first readable,
// non-empty file of `id_files`, trimmed, else the fallback.
MachineIdentity machine_identity_from_files(const std::vector<std::filesystem::path>& id_files);

// The lower-case hexadecimal SHA-256 of "<node name>:<hardware type>".
MachineIdentity fallback_machine_identity();

}  // namespace vyn_sync
