// The settings update sync-cli builds from its options and the public
// settings it prints.
#include <gtest/gtest.h>

#include "cli/account_actions.hpp"
#include "cli/actions.hpp"
#include "vyn_sync/util/errors.hpp"

namespace vyn_sync::cli {
namespace {

// The record the settings tests start from. Network storage, an interval of 15 and a loaded
// password make it visible what an update keeps and what it replaces.
SyncSettings current_settings() {
  SyncSettings settings;
  settings.username = "ada";
  settings.password = "from-an-earlier-load";
  settings.api_url = "https://api.example.test";
  settings.storage_type = static_cast<int>(StorageType::NETWORK);
  settings.network_path = "\\\\nas\\share";
  settings.network_username = "svc";
  settings.sync_interval = 15;
  return settings;
}

TEST(CliActionsTest, OnlyGivenOptionsChangeTheRecordAndThePasswordIsSentOnlyWhenGiven) {
  CliOptions username_only;
  username_only.username = "grace";
  auto updated = updated_settings(username_only, current_settings());
  // Starting from the old record and comparing whole records also catches a field that was changed
  // by mistake.
  auto expected = current_settings();
  expected.username = "grace";
  expected.password = "";  // empty: the service keeps the stored password
  EXPECT_EQ(updated, expected);
  EXPECT_TRUE(has_settings_update(username_only));

  // An option counts by being given, not by its value: an empty url is an update and clears the
  // address, while default options are no update.
  CliOptions empty_url;
  empty_url.url = "";
  EXPECT_TRUE(has_settings_update(empty_url));
  EXPECT_EQ(updated_settings(empty_url, current_settings()).api_url, "");
  EXPECT_FALSE(has_settings_update(CliOptions{}));
}

TEST(CliActionsTest, LocalPathSwitchesToLocalStorageAndIntervalZeroMeansManual) {
  CliOptions options;
  options.local_path = "/srv/versions";
  // Zero is a given value and must replace the 15, not be taken for an absent option.
  options.sync_frequency = 0;
  options.password = "new";
  auto updated = updated_settings(options, current_settings());
  // Giving a local path is enough to switch the storage type. The network path stays in the
  // record, so it is still there after switching back.
  EXPECT_EQ(updated.storage_type, static_cast<int>(StorageType::LOCAL));
  EXPECT_EQ(updated.local_path, "/srv/versions");
  EXPECT_EQ(updated.network_path, "\\\\nas\\share");
  EXPECT_EQ(updated.sync_interval, 0);
  EXPECT_EQ(updated.password, "new");
}

TEST(CliActionsTest, NegativeIntervalIsInvalidInput) {
  CliOptions options;
  options.sync_frequency = -1;
  try {
    updated_settings(options, current_settings());
    // Without this line the test would pass when nothing is thrown. By default FAIL records the
    // failure and returns from the test, so the catch below does not see it.
    FAIL() << "accepted";
  } catch (const InvalidArgument& error) {
    EXPECT_STREQ(error.what(), "--sync-frequency must be 0 (manual only) or more minutes.");
  }
}

TEST(CliActionsTest, PublicSettingsCarryNoSecretAndTheServicePaths) {
  auto paths = ServicePaths::from_base_dir("/home/svc");
  auto shown = public_settings(current_settings(), paths);
  std::vector<std::string> keys;
  for (const auto& item : shown.items()) keys.push_back(item.key());
  // The list is exact, so a further setting cannot be printed unnoticed. The network fields are
  // set in the record but are not shown.
  EXPECT_EQ(keys, (std::vector<std::string>{"username", "api_url", "local_path", "sync_interval", "config_path",
                                            "data_dir", "log_path"}));
  EXPECT_EQ(shown["log_path"], (paths.logs_dir() / "sync_client.log").string());
  EXPECT_EQ(shown.dump().find("from-an-earlier-load"), std::string::npos);
}

TEST(CliActionsTest, OnlyASuccessfulSignInIsAResultAndTheMfaSessionIsNeverKept) {
  using Json = nlohmann::ordered_json;
  // The session is dropped even on success, and the remaining keys keep their order.
  auto success = checked_sign_in(
      Json{{"ok", true}, {"state", "success"}, {"message", "Verified ada on h"}, {"mfa_session", "session-secret"}});
  EXPECT_EQ(success.dump(), R"({"ok":true,"state":"success","message":"Verified ada on h"})");
  struct Case {
    Json answer;
    std::string shown;
  };
  // Each of these answers must throw. The first gives advice in place of its state and session,
  // the second shows its message, and the third, having no message, falls back on its state.
  const std::vector<Case> refusals = {
      {{{"ok", false}, {"state", "mfa_required"}, {"mfa_session", "session-secret"}},
       "Sign-in needs the code from your authenticator app: give it with --mfa-code CODE."},
      {{{"ok", false}, {"state", "error"}, {"message", "Incorrect email or password. Try again or use SSO."}},
       "Sign-in failed: Incorrect email or password. Try again or use SSO."},
      {{{"ok", false}, {"state", "warning"}}, "Sign-in failed: warning"},
  };
  for (const auto& refusal : refusals) {
    try {
      checked_sign_in(refusal.answer);
      FAIL() << refusal.shown;
    } catch (const SignInRefused& error) {
      EXPECT_EQ(error.what(), refusal.shown);
    }
  }
}

}  // namespace
}  // namespace vyn_sync::cli
