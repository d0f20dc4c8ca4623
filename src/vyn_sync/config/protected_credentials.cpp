/*
 * Encrypts secrets before they reach the database and decrypts them on the way out. Construction
 * settles the machine identity, then unwraps or creates the machine key, then derives the row key
 * from it, and opens the database last. Each operation afterwards trims its pair, uses that row
 * key and passes the result to or from the storage. The key file and the database belong together:
 * rows cannot be decrypted without the machine key they were written under.
 */
#include "vyn_sync/config/protected_credentials.hpp"

#include "vyn_sync/credentials_settings.hpp"
#include "vyn_sync/crypto/digest.hpp"
#include "vyn_sync/platform/file_replace.hpp"
#include "vyn_sync/util/base64.hpp"
#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/whole_files.hpp"

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {

struct StorePaths {
  fs::path machine_key;
  fs::path database;
};

StorePaths resolve_paths(const ProtectedCredentialStoreOptions& options) {
  StorePaths paths;
  if (options.data_dir) {
    paths = {*options.data_dir / PROTECTED_MACHINE_KEY_FILENAME, *options.data_dir / CREDENTIALS_DB_FILENAME};
  } else {
    auto service_paths = options.service_paths.value_or(ServicePaths::default_paths());
    paths = {service_paths.protected_machine_key_path(), service_paths.credentials_db_path()};
  }
  // Each override replaces just its own path, so an explicit key file can be combined with the
  // database inside `data_dir`.
  if (options.machine_key_path) paths.machine_key = *options.machine_key_path;
  if (options.db_path) paths.database = *options.db_path;
  return paths;
}

std::string built_in_key_material() {
  // The reference keeps the array type, so sizeof gives the full byte count, and zero bytes inside
  // do not end the string. Through a pointer it would give the pointer's size.
  const auto& material = build_settings::CREDENTIAL_KEY_MATERIAL;
  return std::string(reinterpret_cast<const char*>(material), sizeof material);
}

// The same material, identity and label give the same key again, so this key is recomputed at each
// start and not stored. Changing one of them makes existing key files undecryptable.
std::string wrapping_key(const MachineIdentity& identity) {
  return hkdf_sha256(built_in_key_material(), identity.value, MACHINE_KEY_WRAPPING_LABEL, AES_256_KEY_BYTES);
}

std::string unwrap_machine_key(const fs::path& path, const MachineIdentity& identity) {
  auto content = read_file_content(path);
  const std::string prefix = PROTECTED_MACHINE_KEY_FORMAT_PREFIX;
  if (content.rfind(prefix, 0) != 0) throw std::runtime_error("Unsupported protected machine key format");
  auto decoded = base64url_decode_strict(content.substr(prefix.size()));
  // Needs at least one byte after the nonce, which also keeps both substr calls below in range. A
  // file written here decodes to 60 bytes: a 12-byte nonce, the 32-byte key and a 16-byte tag.
  if (!decoded || decoded->size() <= AES_GCM_NONCE_BYTES) {
    throw std::runtime_error("The protected machine key file " + path.string() + " is malformed");
  }
  try {
    auto nonce = decoded->substr(0, AES_GCM_NONCE_BYTES);
    // The identity enters twice, in the wrapping key and as associated data, so it must equal the
    // one used at creation.
    return aes_256_gcm_decrypt(wrapping_key(identity), nonce, decoded->substr(AES_GCM_NONCE_BYTES), identity.value);
  } catch (const DecryptionError&) {
    // Keeps the exception type, so a caller can tell this from a malformed file, and adds the path
    // and the possible causes.
    throw DecryptionError("The protected machine key " + path.string() +
                          " does not decrypt on this machine: the machine identity or the built-in key material "
                          "changed, or the file was altered");
  }
}

std::string create_machine_key(const fs::path& path, const MachineIdentity& identity) {
  auto machine_key = random_bytes(AES_256_KEY_BYTES);
  auto nonce = random_bytes(AES_GCM_NONCE_BYTES);
  // The nonce goes in front in clear, where unwrapping cuts it off again by its fixed length.
  auto wrapped = nonce + aes_256_gcm_encrypt(wrapping_key(identity), nonce, machine_key, identity.value);
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  // Written whole or not at all, and owner-only from its first byte: a torn
  // key file would lock every stored secret away for good.
  platform::replace_file_contents(path, PROTECTED_MACHINE_KEY_FORMAT_PREFIX + base64url_encode_padded(wrapped),
                                  OWNER_READ_WRITE_MODE);
  // Reached only once the file is written: if the replacement throws, no row gets encrypted under
  // a key that was not saved.
  return machine_key;
}

std::string load_or_create_machine_key(const fs::path& path, const MachineIdentity& identity) {
  // An existing file is only ever unwrapped, and a failure there propagates. Creating a new key
  // instead would make the rows already stored undecryptable.
  if (fs::exists(path)) return unwrap_machine_key(path, identity);
  return create_machine_key(path, identity);
}

// Logs the identity, loads or creates the machine key, and derives the key
// that encrypts the rows.
std::string derive_credential_key(const fs::path& machine_key_path, const MachineIdentity& identity,
                                  const Logger& logger) {
  logger.info("Credential machine identity loaded: source=%s machine_id=%s", identity.source, identity.raw_value);
  auto machine_key = load_or_create_machine_key(machine_key_path, identity);
  // Rows use a derived key and not the machine key itself; the label differs from the wrapping
  // label, which keeps the two derivations apart.
  return hkdf_sha256(machine_key, identity.value, CREDENTIAL_KEY_LABEL, AES_256_KEY_BYTES);
}

struct CredentialKey {
  std::string service;
  std::string username;

  bool usable() const { return !service.empty() && !username.empty(); }
  // The zero byte marks where the service ends: without it ("ab", "c") and ("a", "bc") would both
  // give "abc", and a row could be swapped between them. Changing this layout makes existing rows
  // undecryptable.
  std::string associated_data() const { return service + CREDENTIAL_AAD_SEPARATOR + username; }
};

// All three operations go through this, so " mail " and "mail" reach the same row and the same
// associated data.
CredentialKey credential_key(const std::string& service, const std::string& username) {
  return {trim(service), trim(username)};
}

}  // namespace

// Members initialise in the order the class declares them, not the order written here: the row key
// needs the identity and the key path before it. With the storage last, a key file that fails to
// load throws before the database is created or opened.
ProtectedCredentialStore::ProtectedCredentialStore(ProtectedCredentialStoreOptions options)
    : identity_(options.machine_identity ? *options.machine_identity : load_machine_identity()),
      machine_key_path_(resolve_paths(options).machine_key),
      credential_key_(derive_credential_key(machine_key_path_, identity_, options.logger.value_or(Logger()))),
      storage_(resolve_paths(options).database, options.logger.value_or(Logger())) {}

std::string ProtectedCredentialStore::get_password(const std::string& service, const std::string& username) {
  auto key = credential_key(service, username);
  if (!key.usable()) return "";
  auto row = storage_.get_credential(key.service, key.username);
  // Empty text also comes back for a secret saved as empty, so callers cannot tell the two apart.
  if (!row) return "";
  try {
    return aes_256_gcm_decrypt(credential_key_, row->nonce, row->encrypted_value, key.associated_data());
  } catch (const DecryptionError&) {
    throw DecryptionError("The stored credential of service \"" + key.service +
                          "\" does not decrypt: it was altered, moved, or written under another machine key");
  }
}

void ProtectedCredentialStore::set_password(const std::string& service, const std::string& username,
                                            const std::string& password) {
  auto key = credential_key(service, username);
  if (!key.usable()) return;
  // A fresh nonce for each save, even of the same password: GCM loses its protection when a nonce
  // repeats under one key.
  auto nonce = random_bytes(AES_GCM_NONCE_BYTES);
  storage_.save_credential(key.service, key.username, nonce,
                           aes_256_gcm_encrypt(credential_key_, nonce, password, key.associated_data()));
}

void ProtectedCredentialStore::delete_password(const std::string& service, const std::string& username) {
  auto key = credential_key(service, username);
  if (key.usable()) storage_.delete_credential(key.service, key.username);
}

}  // namespace vyn_sync
