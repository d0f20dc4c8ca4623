/*
 * Runs the service runtime against a throw-away home folder and checks how a stop is logged and
 * how start-up fails on secrets it cannot decrypt. The first test keeps the secret half of the
 * logging key, so it can open the encrypted log lines and count them. The fixture tests put a
 * broken secret on disk, expect create_runtime to throw, then call run to see the same failure as
 * an exit status and an error text. Both set-ups write a logging public key before a runtime is
 * built.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <fstream>

#include "support/env_guard.hpp"
#include "support/file_helpers.hpp"
#include "support/temp_dir.hpp"
#include "vyn_sync/config/protected_credentials.hpp"
#include "vyn_sync/config/store.hpp"
#include "vyn_sync/logging/encrypted_log_handler.hpp"
#include "vyn_sync/platform/file_names.hpp"
#include "vyn_sync/service/runtime/runtime.hpp"
#include "vyn_sync/sqlite/sqlite_connection.hpp"
#include "vyn_sync/util/base64.hpp"

namespace vyn_sync {
namespace {

using test_support::TempDir;

TEST(SyncServiceRuntime, RepeatedStopRequestsAreLoggedEachTimeAndStopOnce) {
  // sodium_init returns 0 the first time and 1 when the library is already initialised; only a
  // negative value is a failure.
  ASSERT_GE(sodium_init(), 0);
  TempDir home;
  auto paths = ServicePaths::from_base_dir(home.path());
  std::filesystem::create_directories(paths.data_dir());
  X25519Key public_key{}, secret_key{};
  crypto_box_keypair(public_key.data(), secret_key.data());
  // The temporary stream closes at the end of the statement, so the key file is complete before
  // the runtime is created.
  std::ofstream(paths.logging_public_key_path()) << base64_encode(public_key.data(), public_key.size());

  auto runtime = create_runtime(paths, 0);  // port 0: any free port
  runtime->start();
  runtime->request_stop();
  runtime->request_stop();
  runtime->wait();  // returns at once: the event is set
  runtime->stop();

  std::ifstream log(paths.logs_dir() / "sync_client.log");
  int stop_requests = 0, stopped = 0;
  for (std::string line; std::getline(log, line);) {
    auto record = open_log_line(line, public_key, secret_key);
    ASSERT_TRUE(record);
    // ends_with gives a bool that adds 0 or 1; matching the end of the record ignores whatever
    // stands before the message.
    stop_requests += record->ends_with("| Sync client service stop requested");
    stopped += record->ends_with("| Sync client service stopped");
  }
  EXPECT_EQ(2, stop_requests);
  EXPECT_EQ(1, stopped);
}

using test_support::TempDir;
using test_support::write_file;

// Start-up of the service runtime against the settings store: secrets that
// can no longer be decrypted stop the start-up with a clear message.
class RuntimeStartTest : public ::testing::Test {
 protected:
  TempDir home;
  ServicePaths paths = ServicePaths::from_base_dir(home.path());

  // The secret key is dropped here, so these tests cannot open log lines; they judge by exception,
  // status and standard error.
  void SetUp() override {
    unsigned char public_key[crypto_box_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_box_SECRETKEYBYTES];
    crypto_box_keypair(public_key, secret_key);
    write_file(paths.logging_public_key_path(), base64_encode(public_key, sizeof public_key));
  }

  // `run` as the program runs it: the failure on standard error, the status returned.
  std::pair<int, std::string> run_program() {
    // run takes no paths, so the temporary home reaches it through the environment.
    test_support::EnvGuard service_home(SERVICE_HOME_ENV_VAR, platform::native_utf8(home.path()));
    ::testing::internal::CaptureStderr();
    int status = run();
    auto error_output = ::testing::internal::GetCapturedStderr();
    return {status, error_output};
  }
};

TEST_F(RuntimeStartTest, AMachineKeyThatDoesNotDecryptStopsTheStartUp) {
  // The base64 part is well formed (60 bytes become 80 characters), so it is the decryption that
  // has to fail.
  auto undecryptable = std::string("v1:") + base64url_encode_padded(std::string(60, '\x5a'));
  write_file(paths.protected_machine_key_path(), undecryptable);

  // Checked on the builder first, so a wrongly successful build cannot block in `run`.
  ASSERT_THROW(create_runtime(paths), DecryptionError);
  auto [status, error_output] = run_program();
  EXPECT_NE(status, 0);
  EXPECT_NE(error_output.find("protected machine key"), std::string::npos) << error_output;
  EXPECT_NE(error_output.find("does not decrypt on this machine"), std::string::npos) << error_output;
  EXPECT_EQ(test_support::read_file(paths.protected_machine_key_path()), undecryptable) << "never regenerated";
}

TEST_F(RuntimeStartTest, ASavedSecretThatDoesNotDecryptStopsTheStartUp) {
  {
    YamlSettingsStore store({.service_paths = paths});
    SyncSettings settings;
    settings.username = "operator";
    settings.password = "login secret";
    store.save(settings);
  }
  // Random bytes of the same length replace each stored value, so rows and sizes stay as they were
  // and the content alone is wrong. The temporary connection closes at the end of the statement,
  // before a runtime is built.
  SqliteConnection(paths.credentials_db_path())
      .execute_script("UPDATE credentials SET encrypted_value = randomblob(length(encrypted_value))");

  ASSERT_THROW(create_runtime(paths), DecryptionError);
  auto [status, error_output] = run_program();
  EXPECT_NE(status, 0);
  EXPECT_NE(error_output.find("stored credential"), std::string::npos) << error_output;
  // The error names the kind of secret but must not repeat the saved password.
  EXPECT_EQ(error_output.find("login secret"), std::string::npos);
}

}  // namespace
}  // namespace vyn_sync
