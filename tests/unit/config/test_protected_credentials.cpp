/*
 * Exercises a credential store that keeps encrypted secrets in a SQLite database and its machine
 * key in a separate file, itself readable only under the right machine identity. Opening a store
 * creates or checks the key file, so a wrong identity or damaged key shows up at construction,
 * before any secret is requested. The tests reopen stores on one temporary folder to prove that
 * state lives on disk, and look into the database and key file directly for what the store's own
 * methods do not reveal. The last two tests cover the identity lookup the store depends on.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "support/file_helpers.hpp"
#include "support/temp_dir.hpp"
#include "vyn_sync/config/protected_credentials.hpp"
#include "vyn_sync/sqlite/sqlite_connection.hpp"
#include "vyn_sync/util/base64.hpp"

namespace vyn_sync {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

const MachineIdentity HOME_MACHINE{"machine-a", "test", "machine-a"};
const MachineIdentity OTHER_MACHINE{"machine-b", "test", "machine-b"};

// Each call builds a new store on the folder, so calling it again stands for a restart or a second
// process.
ProtectedCredentialStore open_store(const TempDir& dir, const MachineIdentity& identity = HOME_MACHINE) {
  return ProtectedCredentialStore({.data_dir = dir.path(), .machine_identity = identity});
}

struct Row {
  std::string nonce, encrypted_value, created_at, updated_at;
};

// Reads the table through a connection of its own, without decrypting, so tests can see nonces,
// ciphertext and timestamps. The store must have created the table before this is called.
std::vector<Row> rows(const TempDir& dir) {
  SqliteConnection db(dir / CREDENTIALS_DB_FILENAME);
  auto select = db.prepare("SELECT nonce, encrypted_value, created_at, updated_at FROM credentials");
  std::vector<Row> out;
  while (select.step()) {
    out.push_back({select.blob(0), select.blob(1), select.text(2), select.text(3)});
  }
  return out;
}

// Keeps just the permission bits of the mode, dropping the file type. If stat fails, the zeroed
// struct makes the result 0, which no caller expects.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

TEST(ProtectedCredentialStore, TwoStoresOnOneFolderReadEachOthersSecretsWithTrimmedNames) {
  TempDir dir;
  auto writer = open_store(dir);
  writer.set_password("Sync Client/Sync Client", "operator", "s3cret pass");
  writer.set_password("svc", "empty", "");

  auto reader = open_store(dir);
  // Lookups trim both names, so they match the pair that was stored without the extra whitespace.
  EXPECT_EQ(reader.get_password(" Sync Client/Sync Client ", "  operator\t"), "s3cret pass");
  EXPECT_EQ(reader.get_password("svc", "empty"), "");
  EXPECT_EQ(reader.get_password("svc", "nobody"), "");
  // get_password returns "" for an empty secret and for an unknown pair alike; only the row count
  // shows that the empty one was really saved.
  EXPECT_EQ(rows(dir).size(), 2u) << "the empty secret is stored like any other";

  reader.delete_password("Sync Client/Sync Client", " operator ");
  // The first store sees the deletion made through the second, so it cannot be answering from a
  // copy in memory.
  EXPECT_EQ(writer.get_password("Sync Client/Sync Client", "operator"), "");
}

TEST(ProtectedCredentialStore, PairsWithABlankSideStoreNothing) {
  TempDir dir;
  auto store = open_store(dir);
  const std::pair<std::string, std::string> pairs[] = {{"  ", "user"}, {"svc", " \t "}, {"", ""}};
  for (const auto& [service, username] : pairs) {
    // Saving and deleting such a pair are quiet no-ops: neither call may throw.
    store.set_password(service, username, "secret");
    EXPECT_EQ(store.get_password(service, username), "") << "'" << service << "'/'" << username << "'";
    store.delete_password(service, username);
  }
  EXPECT_TRUE(rows(dir).empty());
}

TEST(ProtectedCredentialStore, SavingAgainKeepsCreatedAtAndRenewsNonceAndUpdatedAt) {
  TempDir dir;
  auto store = open_store(dir);
  store.set_password("svc", "user", "first");
  auto first = rows(dir).at(0);
  // The two saves need different timestamps for the updated_at check below.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  store.set_password("svc", "user", "second");
  auto second = rows(dir).at(0);

  EXPECT_EQ(second.created_at, first.created_at);
  EXPECT_NE(second.updated_at, first.updated_at);
  // A fresh nonce per save matters because AES-GCM loses its protection when a nonce is used twice
  // with the same key.
  EXPECT_NE(second.nonce, first.nonce);
  EXPECT_EQ(second.nonce.size(), AES_GCM_NONCE_BYTES);
  // GCM does not pad, so the stored value is the 6 bytes of "second" plus the tag.
  EXPECT_EQ(second.encrypted_value.size(), std::string("second").size() + AES_GCM_TAG_BYTES);
  // The sample contributes just its length: a timestamp with six fractional digits and a numeric
  // UTC offset.
  EXPECT_EQ(first.created_at.size(), std::string("2024-05-01T09:30:00.000123+00:00").size());
  EXPECT_TRUE(first.created_at.ends_with("+00:00"));
  EXPECT_EQ(store.get_password("svc", "user"), "second");
}

TEST(ProtectedCredentialStore, AnotherMachineIdentityFailsAtConstructionAndKeepsTheKeyFile) {
  TempDir dir;
  open_store(dir).set_password("svc", "user", "secret");
  auto key_before = read_file(dir / PROTECTED_MACHINE_KEY_FILENAME);

  // The failure must not be answered by writing a new key, which would leave the existing secrets
  // unreadable for the rightful machine too.
  EXPECT_THROW(open_store(dir, OTHER_MACHINE), DecryptionError);
  EXPECT_EQ(read_file(dir / PROTECTED_MACHINE_KEY_FILENAME), key_before);
  EXPECT_EQ(open_store(dir).get_password("svc", "user"), "secret");
}

TEST(ProtectedCredentialStore, ARowMovedToAnotherPairFailsToDecryptAndStaysUnchanged) {
  TempDir dir;
  auto store = open_store(dir);
  store.set_password("svc", "alice", "alice's secret");
  // Renames the row's user behind the store's back while its nonce and ciphertext stay valid.
  // Decryption still has to fail, because the encrypted value is bound to the pair it was saved
  // under.
  SqliteConnection(dir / CREDENTIALS_DB_FILENAME).execute_script("UPDATE credentials SET username = 'bob'");
  auto moved = rows(dir).at(0);

  EXPECT_THROW(store.get_password("svc", "bob"), DecryptionError);
  EXPECT_EQ(rows(dir).at(0).encrypted_value, moved.encrypted_value);
}

TEST(ProtectedCredentialStore, ANewMachineKeyMakesOlderRowsUndecryptable) {
  TempDir dir;
  open_store(dir).set_password("svc", "user", "secret");
  // The rows survive the loss of the key file, but their ciphertext belongs to the old key.
  // Reading reports an error rather than an empty password, which would look like an unknown user.
  std::filesystem::remove(dir / PROTECTED_MACHINE_KEY_FILENAME);
  EXPECT_THROW(open_store(dir).get_password("svc", "user"), DecryptionError);
}

TEST(ProtectedCredentialStore, WritesAnOwnerOnlyKeyFileOf83BytesAndAnOwnerOnlyDatabase) {
  TempDir dir;
  auto data_dir = dir / "nested" / "data";
  // Neither level of this folder exists yet, so the store has to create both.
  ProtectedCredentialStore store({.data_dir = data_dir, .machine_identity = HOME_MACHINE});
  auto key_path = data_dir / PROTECTED_MACHINE_KEY_FILENAME;
  auto content = read_file(key_path);

  // 83 is the 3 characters of "v1:" plus 80 of base64url: 60 bytes encode to 60 / 3 * 4 = 80
  // characters, with no padding needed.
  EXPECT_EQ(content.size(), 83u);
  EXPECT_TRUE(content.starts_with("v1:"));
  auto decoded = base64url_decode_strict(content.substr(3));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->size(), 60u);
  EXPECT_EQ(mode_of(key_path), 0600u);
  EXPECT_EQ(mode_of(data_dir / CREDENTIALS_DB_FILENAME), 0600u);
}

TEST(ProtectedCredentialStore, RejectsDamagedKeyFilesWithoutReplacingThem) {
  TempDir dir;
  open_store(dir);
  auto key_path = dir / PROTECTED_MACHINE_KEY_FILENAME;
  auto good = read_file(key_path);
  auto altered = good;
  // Index 10 lies behind the "v1:" prefix, and the swap always yields a different letter. The text
  // remains valid base64url, so this case gets past the format checks and fails at decryption.
  altered[10] = altered[10] == 'A' ? 'B' : 'A';
  const struct {
    std::string content;
    std::string message_part;
  } cases[] = {
      {"v2:" + good.substr(3), "Unsupported protected machine key format"},
      {"v1:not base64!", "malformed"},
      {"v1:", "malformed"},
      {altered, "does not decrypt on this machine"},
  };
  for (const auto& c : cases) {
    write_file(key_path, c.content);
    // Caught by the base class, because the cases are told apart by their message and not by
    // exception type.
    try {
      open_store(dir);
      ADD_FAILURE() << "no error for " << c.content;
    } catch (const std::exception& error) {
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
    }
    // The rejected content must still be on disk, so that a damaged key is never silently
    // exchanged for a new one.
    EXPECT_EQ(read_file(key_path), c.content);
  }
}

TEST(ProtectedCredentialStore, ExplicitPathsWinOverTheServicePaths) {
  TempDir dir;
  auto paths = ServicePaths::from_base_dir(dir / "home");
  ProtectedCredentialStore from_paths({.service_paths = paths, .machine_identity = HOME_MACHINE});
  EXPECT_TRUE(std::filesystem::exists(paths.protected_machine_key_path()));
  EXPECT_TRUE(std::filesystem::exists(paths.credentials_db_path()));

  // With both file paths given, data_dir has nothing left to decide and its folder is not even
  // created.
  ProtectedCredentialStore explicit_paths({.data_dir = dir / "ignored",
                                           .machine_key_path = dir / "k.bin",
                                           .db_path = dir / "c.db",
                                           .machine_identity = HOME_MACHINE});
  EXPECT_TRUE(std::filesystem::exists(dir / "k.bin"));
  EXPECT_TRUE(std::filesystem::exists(dir / "c.db"));
  EXPECT_FALSE(std::filesystem::exists(dir / "ignored"));
}

TEST(MachineIdentity, TheFirstNonEmptyFileWinsTrimmed) {
  TempDir dir;
  write_file(dir / "empty", "  \n");
  write_file(dir / "id", " 0123abcd\n");
  write_file(dir / "later", "later");
  // "later" also holds a usable value, but the search stops at the first file that is not blank.
  auto identity = machine_identity_from_files({dir / "missing", dir / "empty", dir / "id", dir / "later"});
  EXPECT_EQ(identity.value, "0123abcd");
  EXPECT_EQ(identity.raw_value, "0123abcd");
  EXPECT_EQ(identity.source, "linux file: " + (dir / "id").string());
}

TEST(MachineIdentity, WithoutUsableFilesFallsBackToAHostDigest) {
  TempDir dir;
  write_file(dir / "empty", "");
  auto identity = machine_identity_from_files({dir / "missing", dir / "empty"});
  // Equal to a separate call of the fallback, so the digest is stable from one call to the next; a
  // changing value would lock the store out of its own key.
  EXPECT_EQ(identity, fallback_machine_identity());
  EXPECT_EQ(identity.source, FALLBACK_MACHINE_IDENTITY_SOURCE);
  // 64 lowercase hex digits, the written form of a 256-bit digest.
  ASSERT_EQ(identity.value.size(), 64u);
  EXPECT_EQ(identity.value.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace vyn_sync
