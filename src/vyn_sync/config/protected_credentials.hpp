// The protected credential store: secrets encrypted at rest with AES-256-GCM
// in "credentials.db", bound to this machine. Each value is encrypted under a
// credential key derived from a random per-installation machine key; the
// machine key is kept in "protected_machine_key.bin", wrapped under a key
// derived from the built-in key material and the machine's identity. Each
// row's associated data is its (service, username) pair, so a row moved to
// another pair no longer decrypts.
//
// Thread-safety: the derived keys are read-only after construction and every
// storage operation uses its own SQLite connection, so the operations may be
// called from several threads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "vyn_sync/config/credential_store.hpp"
#include "vyn_sync/config/credentials_storage.hpp"
#include "vyn_sync/config/machine_identity.hpp"
#include "vyn_sync/config/paths.hpp"
#include "vyn_sync/crypto/symmetric_crypto.hpp"
#include "vyn_sync/logging/logger.hpp"

namespace vyn_sync {

inline constexpr const char* PROTECTED_MACHINE_KEY_FORMAT_PREFIX = "v1:";
inline constexpr char CREDENTIAL_AAD_SEPARATOR = '\0';
inline constexpr unsigned OWNER_READ_WRITE_MODE = 0600;
inline constexpr const char* MACHINE_KEY_WRAPPING_LABEL = "sync-client protected machine key";
inline constexpr const char* CREDENTIAL_KEY_LABEL = "sync-client credential database key";

struct ProtectedCredentialStoreOptions {
  // Explicit paths win; else the two file names inside `data_dir`; else the
  // paths of `service_paths` (default: the machine's layout).
  std::optional<std::filesystem::path> data_dir = std::nullopt;
  std::optional<std::filesystem::path> machine_key_path = std::nullopt;
  std::optional<std::filesystem::path> db_path = std::nullopt;
  std::optional<ServicePaths> service_paths = std::nullopt;
  std::optional<Logger> logger = std::nullopt;  // default: the "sync_client" logger
  // The identity to bind to instead of this machine's (tests of the binding).
  std::optional<MachineIdentity> machine_identity = std::nullopt;
};

class ProtectedCredentialStore : public CredentialStore {
 public:
  // Loads or creates the machine key and opens the storage. Throws when the
  // key file cannot be read, has another format ("Unsupported protected
  // machine key format"), or does not decrypt (DecryptionError); nothing is
  // deleted or regenerated then. SQLite errors propagate.
  explicit ProtectedCredentialStore(ProtectedCredentialStoreOptions options = {});

  // Service and username are trimmed; a pair with an empty side has no secret
  // and stores nothing. `get_password` throws DecryptionError for a row that
  // does not decrypt, leaving it unchanged.
  std::string get_password(const std::string& service, const std::string& username) override;
  void set_password(const std::string& service, const std::string& username, const std::string& password) override;
  void delete_password(const std::string& service, const std::string& username) override;

  const MachineIdentity& machine_identity() const { return identity_; }
  const std::filesystem::path& machine_key_path() const { return machine_key_path_; }
  const std::filesystem::path& db_path() const { return storage_.db_path(); }

 private:
  MachineIdentity identity_;
  std::filesystem::path machine_key_path_;
  std::string credential_key_;
  SQLiteCredentialsStorage storage_;
};

}  // namespace vyn_sync
