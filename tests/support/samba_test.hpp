// A GoogleTest fixture with the private Samba server of tests/support: one
// server per test program, started before its first test and stopped after
// the last. Tests skip (with the reason) on a machine that cannot run smbd.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/samba_server.hpp"
#include "vyn_sync/storage/smb/smb_path.hpp"

namespace vyn_sync::test_support {

class SambaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (server_ || !skip_reason_.empty()) return;
    try {
      server_ = std::make_shared<SambaServer>();
    } catch (const SambaUnavailable& unavailable) {
      skip_reason_ = unavailable.what();
    }
  }
  // The server lives until the program ends, shared by every suite.
  static void TearDownTestSuite() {}

  void SetUp() override {
    if (!server_) GTEST_SKIP() << skip_reason_;
  }

  static SambaServer& server() { return *server_; }
  static SmbCredentials credentials() { return {server_->user(), server_->password(), ""}; }
  // A folder of the "vyn" share that belongs to the running test alone.
  static std::string test_folder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
  }

 private:
  static inline std::shared_ptr<SambaServer> server_;
  static inline std::string skip_reason_;
};

}  // namespace vyn_sync::test_support
