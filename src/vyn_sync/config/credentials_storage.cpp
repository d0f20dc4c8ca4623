/*
 * Keeps encrypted credentials in one SQLite table and handles them as opaque bytes, so encryption
 * and decryption are the caller's work. The constructor must succeed first, since it creates the
 * table that the later statements name. After that the object holds nothing but the path, and each
 * operation prepares one fixed statement on a connection that ends with the call.
 */
#include "vyn_sync/config/credentials_storage.hpp"

#include "vyn_sync/platform/file_modes.hpp"
#include "vyn_sync/sqlite/sqlite_connection.hpp"
#include "vyn_sync/util/time_text.hpp"

namespace vyn_sync {

namespace {

constexpr const char* CREATE_TABLE_SQL = R"(CREATE TABLE IF NOT EXISTS credentials (
    service TEXT NOT NULL,
    username TEXT NOT NULL,
    nonce BLOB NOT NULL,
    encrypted_value BLOB NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (service, username)
))";

constexpr const char* SELECT_SQL =
    "SELECT nonce, encrypted_value FROM credentials WHERE service = ?1 AND username = ?2";

// The primary key on (service, username) is what makes the conflict clause fire. ?5 fills both
// times on insert; on conflict "created_at" is not in the SET list, so a row first saved on Monday
// and again on Friday keeps Monday there.
constexpr const char* UPSERT_SQL = R"(INSERT INTO credentials
    (service, username, nonce, encrypted_value, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)
    ON CONFLICT (service, username) DO UPDATE SET
    nonce = excluded.nonce, encrypted_value = excluded.encrypted_value, updated_at = excluded.updated_at)";

constexpr const char* DELETE_SQL = "DELETE FROM credentials WHERE service = ?1 AND username = ?2";

}  // namespace

SQLiteCredentialsStorage::SQLiteCredentialsStorage(std::filesystem::path db_path, std::optional<Logger> logger)
    : db_path_(std::move(db_path)) {
  // A bare file name has no parent, and create_directories fails on an empty path.
  if (db_path_.has_parent_path()) std::filesystem::create_directories(db_path_.parent_path());
  // The temporary connection closes at the end of this statement; the table creation has put the
  // file on disk by then, which the mode change below needs.
  SqliteConnection(db_path_).execute_script(CREATE_TABLE_SQL);
  platform::set_file_mode(db_path_, platform::OWNER_ONLY_MODE);
  if (logger) logger->info("Credentials storage initialized: path=%s", db_path_);
}

std::optional<EncryptedCredential> SQLiteCredentialsStorage::get_credential(const std::string& service,
                                                                            const std::string& username) const {
  SqliteConnection connection(db_path_);
  auto statement = connection.prepare(SELECT_SQL);
  statement.bind_all(service, username);
  if (!statement.step()) return std::nullopt;
  return EncryptedCredential{statement.blob(0), statement.blob(1)};
}

void SQLiteCredentialsStorage::save_credential(const std::string& service, const std::string& username,
                                               const std::string& nonce, const std::string& encrypted_value) const {
  SqliteConnection connection(db_path_);
  auto statement = connection.prepare(UPSERT_SQL);
  statement.bind_all(service, username);
  // Bound as blobs because both are raw bytes that may contain zeros; the numbers match ?3 and ?4
  // in the statement.
  statement.bind_blob(3, nonce);
  statement.bind_blob(4, encrypted_value);
  statement.bind(5, utc_now_iso_text());
  statement.run();
}

void SQLiteCredentialsStorage::delete_credential(const std::string& service, const std::string& username) const {
  SqliteConnection connection(db_path_);
  auto statement = connection.prepare(DELETE_SQL);
  // A pair without a row matches nothing, which SQL does not treat as an error.
  statement.bind_all(service, username).run();
}

}  // namespace vyn_sync
