#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>

#include "support/temp_dir.hpp"
#include "vyn_sync/logging/encrypted_log_handler.hpp"
#include "vyn_sync/service/runtime/runtime.hpp"

namespace vyn_sync {
namespace {

using test_support::TempDir;

TEST(SyncServiceRuntime, RepeatedStopRequestsAreLoggedEachTimeAndStopOnce) {
  ASSERT_GE(sodium_init(), 0);
  TempDir home;
  auto paths = ServicePaths::from_base_dir(home.path());
  std::filesystem::create_directories(paths.data_dir());
  X25519Key public_key{}, secret_key{};
  crypto_box_keypair(public_key.data(), secret_key.data());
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
    stop_requests += record->ends_with("| Sync client service stop requested");
    stopped += record->ends_with("| Sync client service stopped");
  }
  EXPECT_EQ(2, stop_requests);
  EXPECT_EQ(1, stopped);
}

}  // namespace
}  // namespace vyn_sync
