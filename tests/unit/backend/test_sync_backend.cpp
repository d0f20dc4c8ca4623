/*
 * Checks the sync backend from its small helpers up to whole sign-in and sync runs. The first
 * tests cover plain functions: when a token is due for a refresh, how its expiry is written and
 * how history rows are formatted. The others drive a backend built by ServiceFixture, which also
 * holds the store, the fake cloud, the log and the token refresher. Their usual order is to save
 * settings and tokens, build the backend, call it, then look at the cloud's counters, the saved
 * state and the log.
 */
#include "vyn_sync/backend/sync_backend.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

#include "support/env_guard.hpp"
#include "support/jwt_fixture.hpp"
#include "support/service_fixtures.hpp"
#include "vyn_sync/appsync_events_settings.hpp"
#include "vyn_sync/auth/cognito_tokens.hpp"
#include "vyn_sync/backend/saved_tokens.hpp"
#include "vyn_sync/backend/sync_results.hpp"
#include "vyn_sync/config/api_endpoints.hpp"
#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/time_text.hpp"

namespace vyn_sync {
namespace {

using test_support::count_messages;
using test_support::EnvGuard;
using test_support::find_message;
using test_support::ServiceFixture;
using ::testing::HasSubstr;
using ::testing::Not;

// The parse result is dereferenced unchecked, so pass only text that parses.
std::chrono::system_clock::time_point at(const std::string& iso) {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(*parse_utc_iso_timestamp(iso));
}

// The newline after each message keeps a substring search from matching across two messages.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

TEST(RefreshWindow, DueFromFiveMinutesBeforeTheExpiry) {
  struct Case {
    std::string expires_at, now;
    bool due;
  };
  // A refresh is due when 300 seconds or fewer remain. For an expiry of 10:00:00, 09:54:59 leaves
  // 301 seconds and is too early, while 09:55:00 leaves exactly 300 and is due. With the fraction
  // .123456 slightly more than 300 seconds remain at 09:55:00, so that case is not due. 11:00 at
  // +01:00 is the same moment as 10:00 UTC.
  const std::vector<Case> cases = {
      {"2025-03-07T10:00:00Z", "2025-03-07T09:54:59Z", false},
      {"2025-03-07T10:00:00Z", "2025-03-07T09:55:00Z", true},
      {"2025-03-07T10:00:00Z", "2025-03-08T00:00:00Z", true},
      // Without offset the time is UTC.
      {"2025-03-07T10:00:00", "2025-03-07T09:54:59Z", false},
      {"2025-03-07T10:00:00", "2025-03-07T09:55:00Z", true},
      {"2025-03-07T11:00:00+01:00", "2025-03-07T09:55:00Z", true},
      {"2025-03-07T10:00:00.123456+00:00", "2025-03-07T09:55:00Z", false},
      // Never refreshed: no expiry known, or one that cannot be read.
      {"", "2100-01-01T00:00:00Z", false},
      {"  ", "2100-01-01T00:00:00Z", false},
      {"next tuesday", "2100-01-01T00:00:00Z", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_sso_refresh_required(c.expires_at, at(c.now)), c.due) << c.expires_at << " at " << c.now;
}

TEST(RefreshWindow, SavedExpiryOnlyForAPositiveWholeNumberOfSeconds) {
  auto now = at("2025-03-07T09:00:00Z");
  // A lifetime given as text counts like the number: 09:00 plus 3600 seconds is 10:00, written
  // with six fraction digits and an explicit offset.
  EXPECT_EQ(_sso_expires_at(3600, now), "2025-03-07T10:00:00.000000+00:00");
  EXPECT_EQ(_sso_expires_at("3600", now), "2025-03-07T10:00:00.000000+00:00");
  // An unusable lifetime gives an empty expiry, which the refresh check reads as never due, so
  // such an answer does not lead to a refresh on each call.
  for (const nlohmann::json& unusable : {nlohmann::json(), nlohmann::json(0), nlohmann::json(-5),
                                         nlohmann::json("soon"), nlohmann::json(1.5), nlohmann::json::object()})
    EXPECT_EQ(_sso_expires_at(unusable, now), "") << unusable.dump();
}

TEST(HistoryFormatting, SizesByFloorDivision) {
  // Division rounds down, so 1048575 bytes, one short of a full megabyte, show as 1023 KB. Five
  // times 1024 MB stays in MB as 5120, and a size of zero or less gives no text.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {-1, ""},          {0, ""},
      {512, "512 B"},    {1023, "1023 B"},
      {2048, "2 KB"},    {1048575, "1023 KB"},
      {3145728, "3 MB"}, {5LL * 1024 * 1024 * 1024, "5120 MB"}};
  for (const auto& [size, text] : cases) EXPECT_EQ(_format_size(size), text) << size;
}

TEST(HistoryFormatting, TimesInTheLocalZoneAndOtherTextUnchanged) {
  // In POSIX zone text the sign is reversed: CET-1 is one hour ahead of UTC, here without daylight
  // saving, so 14:05 UTC shows as 03:05 PM. The tzset call makes the C library take up the changed
  // variable.
  EnvGuard zone("TZ", "CET-1");
  ::tzset();
  EXPECT_EQ(_format_history_timestamp("2025-03-07T14:05:00Z"), "03/07/2025 03:05 PM");
  // Text without an offset is taken as UTC, so 00:30 becomes 01:30 local time.
  EXPECT_EQ(_format_history_timestamp("2025-03-07T00:30:00"), "03/07/2025 01:30 AM");
  EXPECT_EQ(_format_history_timestamp(" yesterday "), " yesterday ");
  EXPECT_EQ(_format_history_timestamp("  "), "");

  // Comparing the exact dump fixes the key order too. The text "2048" becomes both the number in
  // size_bytes and the shown size, and the raw time stays in updated_at beside the formatted one.
  auto entry = history_entry({{"project_id", ""},
                              {"project_name", ""},
                              {"version", "3"},
                              {"file_size", "2048"},
                              {"updated_time", "2025-03-07T14:05:00Z"},
                              {"location", "/store/a.zip"}});
  EXPECT_EQ(entry.dump(),
            R"({"project_id":"","version_id":"","project":"Unknown Project","version":"3","commit_message":"",)"
            R"("timestamp":"03/07/2025 03:05 PM","size":"2 KB","ide_type":"","ide_version":"","path":"/store/a.zip",)"
            R"("group_id":"","size_bytes":2048,"updated_at":"2025-03-07T14:05:00Z"})");
  ::unsetenv("TZ");
  ::tzset();
}

class SyncBackendTest : public ::testing::Test {
 protected:
  ServiceFixture fixture;
};

TEST_F(SyncBackendTest, NotConfiguredNoticesSayWhatIsMissing) {
  struct Case {
    std::function<void(SyncSettings&)> change;
    std::string reason, message_start;
  };
  const std::vector<Case> cases = {
      {[](SyncSettings& s) { s.username = " "; }, "missing_login_settings", "Login settings are incomplete."},
      {[](SyncSettings& s) { s.local_path = ""; }, "missing_storage_path", "Local storage folder is missing."},
      {[](SyncSettings& s) { s.storage_type = 1; }, "missing_storage_path", "Network storage path is missing."},
      {[](SyncSettings& s) { s.password = ""; }, "missing_authentication", "Authentication is not ready."},
  };
  for (const auto& c : cases) {
    // Each case starts again from a complete configuration and breaks one setting, so the reported
    // reason belongs to that setting alone.
    fixture.configure();
    auto settings = fixture.store.load();
    c.change(settings);
    fixture.store.save(settings);
    auto backend = fixture.make_backend();
    // The same gap shows in three ways: sync_now returns a notice, the startup sync returns false,
    // and the sync of a single project throws.
    auto notice = backend->sync_now();
    EXPECT_EQ(notice["project"], "Sync Not Configured") << c.reason;
    EXPECT_EQ(notice["reason"], c.reason);
    EXPECT_THAT(notice["message"].get<std::string>(), ::testing::StartsWith(c.message_start));
    EXPECT_FALSE(backend->startup_sync_if_ready());
    EXPECT_THROW(backend->sync_project_now("p1"), std::runtime_error);
  }
  EXPECT_EQ(fixture.cloud->cycles, 0);
}

TEST_F(SyncBackendTest, WithoutSelectionRefreshesAccessAndSyncsNothing) {
  fixture.configure();
  fixture.store.save_selected_filters({});
  auto backend = fixture.make_backend();
  auto notice = backend->sync_now();
  EXPECT_EQ(notice["project"], "No Projects Selected");
  EXPECT_EQ(fixture.cloud->listing_calls(), 1);  // the accessible projects were listed
  EXPECT_EQ(fixture.cloud->cycles, 0);
  EXPECT_EQ(fixture.cloud->total_downloads(), 0);
  EXPECT_FALSE(backend->startup_sync_if_ready());
}

TEST_F(SyncBackendTest, StaleSelectedIdsAreDroppedAndTheRestSynced) {
  fixture.configure();
  fixture.cloud->projects.push_back(test_support::make_project("p3", "Paint Shop"));
  // Only "gone" is unknown to the account. It must leave both selection and favorites, while the
  // order of the other ids, the vendor and the active filter stay as saved.
  fixture.store.save_selected_filters({"p1", "gone", "p3"}, {"v1"}, {}, {"g1"}, false, "vendor");
  fixture.store.save_favorite_project_ids({"gone", "p3"});
  auto backend = fixture.make_backend();
  auto entry = backend->sync_now();
  EXPECT_EQ(entry["project"], "Press Line");
  EXPECT_EQ(entry["version_id"], "a1");

  auto selection = fixture.store.load_selected_filters();
  EXPECT_EQ(selection.selected_project_ids, (std::vector<std::string>{"p1", "p3"}));
  EXPECT_EQ(selection.selected_vendor_ids, std::vector<std::string>{"v1"});
  EXPECT_EQ(selection.active_filter, "vendor");
  EXPECT_EQ(fixture.store.load_favorite_project_ids(), std::vector<std::string>{"p3"});
  EXPECT_NE(find_message(fixture.log.messages(), "Removed 1 inaccessible project(s) from saved sync scope"), -1);
}

TEST_F(SyncBackendTest, OneProjectWithItsOwnPolicyLeavesTheSavedOnes) {
  fixture.configure();
  fixture.store.save_version_policy(VERSION_POLICY_LAST_N, 7);
  auto backend = fixture.make_backend();
  EXPECT_THROW(backend->sync_project_now("  "), InvalidArgument);
  // The id is trimmed, and "all" holds for this call only: the saved policy still says 7 versions
  // and the saved selection is still p1.
  auto entry = backend->sync_project_now(" p1 ", "all");
  EXPECT_EQ(entry["version_id"], "a1");
  EXPECT_EQ(fixture.store.load_version_policy().last_n_versions, 7);
  EXPECT_EQ(fixture.store.load_selected_filters().selected_project_ids, std::vector<std::string>{"p1"});
}

TEST_F(SyncBackendTest, HistoryHidesProjectsTheAccountCanNoLongerSee) {
  fixture.configure();
  auto backend = fixture.make_backend();
  backend->sync_now();
  ASSERT_EQ(backend->get_history().size(), 1u);
  // The lookup below has to come between this change and the second reading, so that history is
  // filtered against the new, empty project list.
  fixture.cloud->projects.clear();
  backend->project_manager()->get_accessible_project_ids(true);
  EXPECT_TRUE(backend->get_history().empty());
}

// Saved password-login tokens due for a refresh, and what the refresh saved.
class TokenRefreshTest : public SyncBackendTest {
 protected:
  // One entry for each refresh attempt, failed ones included: the API address and the refresh
  // token sent.
  std::vector<std::pair<std::string, std::string>> calls;
  nlohmann::json answer;
  bool fail = false;

  void SetUp() override {
    // The refresher is set before a test builds its backend. It reads answer and fail when called,
    // so a test may still set them later, and it records the call before it throws, so failed
    // attempts are counted too.
    fixture.refresher = [this](const std::string& api_url, const std::string& refresh_token) {
      calls.emplace_back(api_url, refresh_token);
      if (fail) throw TokenRefreshError("invalid_grant");
      return answer;
    };
    fixture.configure();
  }

  // Any mode other than "sso" is saved as a password login, which has no identity provider.
  void save_tokens(const std::string& mode, const std::string& expires_at, const std::string& refresh_token) {
    if (mode == "sso")
      fixture.store.save_sso_auth("user", SERVICE_TEST_API_URL, OLD_TOKEN, refresh_token, expires_at, "CorporateIdP");
    else
      fixture.store.save_password_auth("user", SERVICE_TEST_API_URL, OLD_TOKEN, refresh_token, expires_at);
  }

  // Against the window of 300 seconds, 100 seconds left is due and 900 is not. Both keep a wide
  // margin for a slow test run.
  static std::string soon() { return utc_iso_text(std::chrono::system_clock::now() + std::chrono::seconds(100)); }
  static std::string later() { return utc_iso_text(std::chrono::system_clock::now() + std::chrono::seconds(900)); }

  static inline const std::string SERVICE_TEST_API_URL = test_support::SERVICE_TEST_API_URL;
  // The two tokens differ only in their tenant, so the tenant in a lock event context shows which
  // token was used.
  static inline const std::string OLD_TOKEN = test_support::jwt({{"sub", "u1"}, {"custom:tenantId", "t-old"}});
  static inline const std::string NEW_TOKEN = test_support::jwt({{"sub", "u1"}, {"custom:tenantId", "t-new"}});
};

TEST_F(TokenRefreshTest, ATokenExpiringWithinTheWindowIsRefreshedAndSaved) {
  save_tokens("password", soon(), "refresh-1");
  answer = {{"id_token", NEW_TOKEN}};  // neither a new refresh token nor a lifetime
  auto backend = fixture.make_backend();
  EXPECT_TRUE(calls.empty());  // building waits for no token endpoint
  backend->update_from_settings();
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, std::string>>{{SERVICE_TEST_API_URL, "refresh-1"}}));
  EXPECT_EQ(backend->project_manager()->api_credentials().auth_token, NEW_TOKEN);
  // The answer held no refresh token, so the old one has to be kept; saving an empty one would
  // rule out later refreshes.
  auto saved = fixture.store.load_password_auth().value();
  EXPECT_EQ(saved.id_token, NEW_TOKEN);
  EXPECT_EQ(saved.refresh_token, "refresh-1");
  EXPECT_EQ(saved.expires_at, "");  // so it is not refreshed again until the next sign-in
  backend->update_from_settings();
  EXPECT_EQ(calls.size(), 1u);

  auto log = joined(fixture.log.messages());
  EXPECT_THAT(log, HasSubstr("Authentication token diagnostics: source=password_saved"));
  EXPECT_THAT(log, HasSubstr("Authentication token refresh diagnostics: auth_mode=password"));
  EXPECT_THAT(log, HasSubstr("refresh_token_rotated=False"));
  EXPECT_THAT(log, HasSubstr("Authentication token refresh claim differences: auth_mode=password changes="));
  EXPECT_THAT(log, HasSubstr("Password auth token refreshed successfully"));
  // The log may describe the tokens but must contain neither of them, nor the refresh token.
  EXPECT_THAT(log, Not(HasSubstr(NEW_TOKEN)));
  EXPECT_THAT(log, Not(HasSubstr(OLD_TOKEN)));
  EXPECT_THAT(log, Not(HasSubstr("refresh-1")));
}

TEST_F(TokenRefreshTest, ARotatedRefreshTokenAndLifetimeAreSavedForSso) {
  save_tokens("sso", soon(), "refresh-1");
  answer = {{"id_token", NEW_TOKEN}, {"refresh_token", "refresh-2"}, {"expires_in", 3600}};
  auto backend = fixture.make_backend();
  backend->update_from_settings();
  auto saved = fixture.store.load_sso_auth().value();
  EXPECT_EQ(saved.id_token, NEW_TOKEN);
  EXPECT_EQ(saved.refresh_token, "refresh-2");
  // The answer names no identity provider, so the saved one must be carried over.
  EXPECT_EQ(saved.identity_provider, "CorporateIdP");
  EXPECT_FALSE(_sso_refresh_required(saved.expires_at, std::chrono::system_clock::now()));
  // Of the 3600 seconds about 200 are left after 3400, which is inside the window of 300.
  EXPECT_TRUE(_sso_refresh_required(saved.expires_at, std::chrono::system_clock::now() + std::chrono::seconds(3400)));
  EXPECT_EQ(backend->get_lock_event_context().tenant_id, "t-new");
}

TEST_F(TokenRefreshTest, NoRefreshWithoutARefreshTokenOrOutsideTheWindow) {
  save_tokens("password", soon(), "");
  auto backend = fixture.make_backend();
  backend->update_from_settings();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(backend->project_manager()->api_credentials().auth_token, OLD_TOKEN);

  save_tokens("password", later(), "refresh-1");
  fixture.make_backend()->update_from_settings();
  EXPECT_TRUE(calls.empty());
  // Both backends write to the same log. This message belongs to the first one, where a refresh
  // was due but no refresh token was saved.
  EXPECT_NE(find_message(fixture.log.messages(), "Password auth token is expired but no refresh token is stored"), -1);
}

TEST_F(TokenRefreshTest, AFailedRefreshKeepsTheSavedTokenAndSavesNothing) {
  save_tokens("sso", soon(), "refresh-1");
  fail = true;
  auto backend = fixture.make_backend();
  // A failed refresh must neither throw out of this call nor touch the store: the old token stays
  // in use, and "refresh-1" stays saved.
  backend->update_from_settings();
  EXPECT_EQ(calls.size(), 1u);
  backend->get_lock_event_context();  // asks again at once: the failed refresh is not repeated
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(backend->project_manager()->api_credentials().auth_token, OLD_TOKEN);
  EXPECT_EQ(fixture.store.load_sso_auth()->refresh_token, "refresh-1");
  auto messages = fixture.log.messages();
  EXPECT_NE(find_message(messages, "SSO token refresh failed"), -1);
  EXPECT_EQ(find_message(messages, "SSO token refreshed successfully"), -1);
}

TEST(TokenResolution, WithoutASignInModeThereIsNoTokenAndNoDiagnostics) {
  ServiceFixture fresh;  // a user never signed in: no password, no saved tokens
  SyncSettings settings;
  settings.username = "user";
  settings.api_url = test_support::SERVICE_TEST_API_URL;
  fresh.store.save(settings);
  // Stops the test if the precondition does not hold, since with a sign-in mode the checks below
  // would test another case.
  ASSERT_EQ(fresh.store.load().auth_mode, "");
  auto backend = fresh.make_backend();
  EXPECT_EQ(backend->project_manager()->api_credentials().auth_token, "");
  EXPECT_EQ(backend->get_lock_event_context().id_token, "");
  EXPECT_EQ(count_messages(fresh.log.messages(), "Authentication token diagnostics"), 0);
}

TEST_F(TokenRefreshTest, LockEventEndpointFollowsTheDeploymentOrTheEnvironment) {
  save_tokens("sso", later(), "refresh-1");
  // Both variables are removed first, so that values from the machine running the test cannot
  // decide the endpoint.
  EnvGuard no_endpoint(APPSYNC_EVENTS_ENDPOINT_ENV_VAR, std::nullopt);
  EnvGuard no_api_url(API_URL_ENV_VAR, std::nullopt);
  auto backend = fixture.make_backend();
  // A deployment the build does not know has no lock events...
  EXPECT_EQ(backend->get_lock_event_context(), (LockEventContext{"", OLD_TOKEN, "t-old"}));
  {
    // ...unless the environment names an endpoint.
    EnvGuard endpoint(APPSYNC_EVENTS_ENDPOINT_ENV_VAR, " https://x.appsync-api.example.test/event ");
    EXPECT_EQ(backend->get_lock_event_context().endpoint, "https://x.appsync-api.example.test/event");
  }
  {
    // The endpoint variable set in the block above is gone again here, so this endpoint follows
    // from the deployment that the API address selects. One backend gives all these answers, so
    // the environment has to be read on each call and not once when building.
    EnvGuard api_url(API_URL_ENV_VAR, TEST_SYNC_API_URL);
    EXPECT_EQ(backend->get_lock_event_context().endpoint, build_settings::TEST_APPSYNC_EVENTS_ENDPOINT);
  }
}

}  // namespace
}  // namespace vyn_sync
