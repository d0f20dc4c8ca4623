// The SQLite file of encrypted credential rows ("credentials.db", table
// "credentials"): one row per (service, username) with the GCM nonce, the
// ciphertext with its tag, and the first and last save times.
// Thread-safe: every operation opens its own connection, runs one statement
// and closes it; SQLite's file locks (5 s busy wait) serialise writers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "vyn_sync/logging/logger.hpp"

namespace vyn_sync {

// One row's payload: the 12-byte nonce and the ciphertext followed by the
// 16-byte tag.
struct EncryptedCredential {
  std::string nonce;
  std::string encrypted_value;
};

class SQLiteCredentialsStorage {
 public:
  // Creates the folder and the table when missing and restricts the file to
  // its owner. SQLite errors propagate.
  explicit SQLiteCredentialsStorage(std::filesystem::path db_path, std::optional<Logger> logger = std::nullopt);

  const std::filesystem::path& db_path() const { return db_path_; }

  std::optional<EncryptedCredential> get_credential(const std::string& service, const std::string& username) const;
  // Inserts with both times set to now, or replaces nonce, value and
  // "updated_at" of an existing row, keeping "created_at".
  void save_credential(const std::string& service, const std::string& username, const std::string& nonce,
                       const std::string& encrypted_value) const;
  void delete_credential(const std::string& service, const std::string& username) const;

 private:
  std::filesystem::path db_path_;
};

}  // namespace vyn_sync
