// The settings operations of the sync service over a store with in-memory
// secrets: kept passwords and sign-in modes, the checks that refuse before
// anything is saved, sign-out and the deployment scope of the project cache.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "support/service_fixtures.hpp"
#include "vyn_sync/database/sqlite_project_database.hpp"
#include "vyn_sync/util/errors.hpp"

namespace vyn_sync {
namespace {

using test_support::count_messages;
using test_support::find_message;
using test_support::ServiceFixture;

// A folder nobody may write into, root included (the immutable attribute);
// empty when the file system does not offer it.
class ReadOnlyFolder {
 public:
  // The folder is created first, because the attribute can only be set on one that exists. Where
  // setting it fails, ok() is false and the test skips itself.
  explicit ReadOnlyFolder(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::create_directories(path_);
    ok_ = set_immutable(true);
  }
  // The attribute has to go again, since an immutable folder cannot be deleted and would stay
  // behind in the fixture's temporary folder. It is cleared only if this object set it.
  ~ReadOnlyFolder() {
    if (ok_) set_immutable(false);
  }
  bool ok() const { return ok_; }

 private:
  bool set_immutable(bool on) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    // The present flags are read first, so that only the immutable bit changes and the folder's
    // other attributes survive. If the reading fails, nothing is written.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
  std::filesystem::path path_;
  bool ok_ = false;
};

// Returns the text of the exception an operation throws, or an empty string when it goes through.
// One helper thus serves both the refusals and the calls expected to succeed.
std::string refusal_of(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

class ServiceSettingsTest : public ::testing::Test {
 protected:
  ServiceFixture fixture;

  // Hands out the database the service itself works on, so rows a test writes or reads are those
  // the service sees.
  std::shared_ptr<SQLiteProjectDatabase> database(SyncService& service) {
    return service.backend().project_manager()->project_database();
  }

  // Starts from the stored settings, so that a save changes nothing but the password and the mode.
  SyncSettings incoming(const std::string& password, const std::string& mode) {
    SyncSettings settings = fixture.store.load();
    settings.password = password;
    settings.auth_mode = mode;
    return settings;
  }
};

TEST_F(ServiceSettingsTest, SavedPasswordsAndSignInModeFollowTheIncomingSettings) {
  struct Case {
    std::string saved_mode, sent_password, sent_mode, password, mode;
  };
  const Case cases[] = {
      {"password", "", "password", "saved-pw", "password"},  // a front end never sends the saved password
      {"password", "", "", "saved-pw", "password"},          // no mode: the saved one stays
      {"password", "", "sso", "", "sso"},                    // SSO keeps no password
      {"sso", "new-pw", "sso", "new-pw", "password"},        // a typed password means a password sign-in
  };
  fixture.configure();
  auto service = fixture.make_service();
  for (const auto& c : cases) {
    service->save_login_settings(incoming("saved-pw", c.saved_mode));
    // The second save is the one under test; the first has stored a password that it may keep or
    // drop.
    service->save_login_settings(incoming(c.sent_password, c.sent_mode));
    SyncSettings saved = fixture.store.load();
    EXPECT_EQ(saved.password, c.password) << c.saved_mode << " / " << c.sent_mode;
    EXPECT_EQ(saved.auth_mode, c.mode) << c.saved_mode << " / " << c.sent_mode;
  }

  SyncSettings network = fixture.store.load();
  network.storage_type = 1;
  network.network_path = "\\\\nas\\share";
  network.network_username = "smb-user";
  network.network_password = "smb-pw";
  service->save_login_settings(network);
  // The storage password follows the same rule as the sign-in password: sent empty, the stored one
  // stays.
  network.network_password = "";
  service->save_login_settings(network);
  EXPECT_EQ(fixture.store.load().network_password, "smb-pw");
}

TEST_F(ServiceSettingsTest, SaveSettingsChecksTheLocalFolderOnlyForLocalStorage) {
  fixture.configure();
  auto service = fixture.make_service();
  ReadOnlyFolder read_only(fixture.temp / "read-only");
  if (!read_only.ok()) GTEST_SKIP() << "no immutable folders on this file system";
  // The raw text of the file is kept, so that any write by the refused save would show, not just a
  // changed path.
  auto before = test_support::read_file(fixture.store.service_paths().config_path());

  SyncSettings settings = fixture.store.load();
  settings.local_path = (fixture.temp / "read-only").string();
  // A value unlike the stored one, so the last check can tell whether the settings were saved.
  settings.sync_interval = 7;
  EXPECT_EQ(refusal_of([&] { service->save_settings(settings); }),
            "The local storage folder is not writable by the sync service.");
  EXPECT_EQ(test_support::read_file(fixture.store.service_paths().config_path()), before);

  // With storage type 1 the local folder is not looked at, so a missing one is no reason to refuse
  // and the new interval is saved.
  settings.storage_type = 1;
  settings.local_path = (fixture.temp / "missing").string();
  EXPECT_EQ(refusal_of([&] { service->save_settings(settings); }), "");
  EXPECT_EQ(fixture.store.load().sync_interval, 7);
}

TEST_F(ServiceSettingsTest, SignInCheckMarksMissingFieldsAndNeverLogsThePassword) {
  fixture.configure();
  auto service = fixture.make_service();
  struct Case {
    std::string username, api_url;
    std::vector<std::string> fields;
  };
  // Clears the stored password, which the checks below would otherwise use. The mode has to be
  // "sso" for that, because in password mode an empty password means "keep the saved one".
  SyncSettings no_saved_password = fixture.store.load();
  no_saved_password.password = "";
  no_saved_password.auth_mode = "sso";
  service->save_login_settings(no_saved_password);
  // The first case lacks all three fields; the second has a user and a host, so only the password
  // is marked.
  for (const auto& [username, api_url, fields] :
       {Case{"", "", {"username", "password", "api_url"}}, Case{" user ", "https://api.service.test/", {"password"}}}) {
    SyncSettings check;
    check.username = username;
    check.api_url = api_url;
    auto result = service->verify_settings(check);
    EXPECT_EQ(result["state"], "warning");
    EXPECT_EQ(result["message"], "Enter username, password, and host before testing.");
    EXPECT_EQ(result["field_errors"], nlohmann::json(fields));
    // The result is also kept for later reads: the status call gives the same fields as the check
    // itself.
    EXPECT_EQ(service->get_settings_auth_status()["field_errors"], nlohmann::json(fields));
  }
  // The stored status holds the cleaned values: " user " is trimmed and the host loses its
  // trailing slash.
  EXPECT_EQ(service->get_settings_auth_status()["username"], "user");
  EXPECT_EQ(service->get_settings_auth_status()["api_url"], "https://api.service.test");

  // With a saved password the check runs with it; an unknown host is
  // refused before any sign-in exchange.
  service->save_login_settings(incoming("Saved-Secret-91", "password"));
  SyncSettings check;
  check.username = "user";
  check.api_url = "https://api.unknown.test";
  check.mfa_code = "424242";
  auto result = service->verify_settings(check);
  EXPECT_EQ(result["state"], "error");
  // The refusal does not say that the host is unknown; it has the general wording, which names the
  // host among the things to check.
  EXPECT_EQ(result["message"], "Could not sign in. Check your email, password, and host.");
  EXPECT_NE(result["verified_at"], "");

  auto messages = fixture.log.messages();
  // The log tells where the password came from and how long it is (15 characters here), never the
  // password itself. The check sent none, so the source is the saved one.
  int received = find_message(messages,
                              "[Settings verify] Service received a login check. User: 'user'. Host: "
                              "'https://api.unknown.test'. Auth mode: ''. Password source: "
                              "'saved_fallback'. Password present: True. Password length: 15.");
  EXPECT_NE(received, -1);
  // The search begins at the line found before, so the finishing line has to come after the
  // receiving one.
  EXPECT_NE(find_message(messages, "[Settings verify] Service finished the login check. User: 'user'.", received), -1);
  // All messages are searched, not only the two above, and for the MFA code as well as the
  // password.
  for (const auto& message : messages) {
    EXPECT_EQ(message.find("Saved-Secret-91"), std::string::npos) << message;
    EXPECT_EQ(message.find("424242"), std::string::npos) << message;
  }
}

TEST_F(ServiceSettingsTest, SignOutIsRefusedWhileACheckoutExistsAndThenResetsEverythingButTheCache) {
  // An interval other than 30, so that the reset to 30 shows below.
  fixture.configure(15);
  auto service = fixture.make_service();
  // Fills the history; without rows in it, the check that the cache survives would prove nothing.
  service->sync_now();
  ASSERT_FALSE(service->get_history().empty());
  ProjectCheckoutState checkout;
  checkout.project_id = "p4";
  checkout.project_name = " Line 4 ";
  database(*service)->save_checkout_state(checkout);

  // The refusal lists the projects by name, trimmed, so the user knows which ones to deal with.
  EXPECT_EQ(refusal_of([&] { service->logout(); }),
            "Check in or discard checked-out projects before signing out: Line 4");
  // A refused sign-out must leave everything in place, so the checkout is looked for before
  // anything is reset.
  EXPECT_EQ(fixture.store.load().password, "pw");
  EXPECT_EQ(fixture.store.load().sync_interval, 15);

  database(*service)->delete_checkout_state("p4");
  // Returns the settings after the reset; the stored user, password and selection are read back
  // separately.
  SyncSettings reset = service->logout();
  EXPECT_EQ(reset.sync_interval, 30);
  EXPECT_EQ(fixture.store.load().username, "");
  EXPECT_EQ(fixture.store.load().password, "");
  EXPECT_TRUE(fixture.store.load_selected_filters().selected_project_ids.empty());
  auto status = service->get_settings_auth_status();
  EXPECT_EQ(status["state"], "idle");
  EXPECT_EQ(status["message"], "Signed out");
  EXPECT_EQ(service->get_settings_smb_status()["message"], "Storage settings reset");
  // Applying the reset settings skips the deployment check: the cache stays.
  EXPECT_FALSE(database(*service)->get_history().empty());
}

// Sign-out does not wait for a running sync but refuses at once, and succeeds when asked again
// after the sync has ended.
TEST_F(ServiceSettingsTest, SignOutWaitsForNoSync) {
  fixture.configure();
  auto service = fixture.make_service();
  fixture.cloud->open.clear();
  ASSERT_EQ(service->trigger_sync_now()["accepted"], true);
  // The sync is now held in its listing and cannot end before the sign-out is tried.
  ASSERT_TRUE(fixture.cloud->listening.wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(refusal_of([&] { service->logout(); }), "Wait for the current sync to finish before signing out.");
  fixture.cloud->open.set();
  ASSERT_TRUE(test_support::wait_until([&] { return !service->is_sync_running(); }));
  // Read before the second sign-out, so it shows that the refused one kept the user.
  EXPECT_EQ(fixture.store.load().username, "user");
  EXPECT_EQ(refusal_of([&] { service->logout(); }), "");
}

TEST_F(ServiceSettingsTest, ADeploymentSwitchClearsTheCacheAndSelectionButATrailingSlashDoesNot) {
  fixture.configure();
  auto service = fixture.make_service();
  service->sync_now();
  // Favourites and a policy other than the default are saved first, so that their clearing can be
  // seen.
  fixture.store.save_favorite_project_ids({"p1"});
  fixture.store.save_version_policy("last_n", 5);

  SyncSettings same = fixture.store.load();
  // Hosts are compared without the trailing slash, so this is still the same deployment and
  // nothing is cleared.
  same.api_url = std::string(test_support::SERVICE_TEST_API_URL) + "/";
  service->save_login_settings(same);
  EXPECT_FALSE(database(*service)->get_projects().empty());
  EXPECT_EQ(fixture.store.load_favorite_project_ids(), std::vector<std::string>{"p1"});

  SyncSettings other = fixture.store.load();
  // Another host is another deployment. Its projects have other ids, so the cached rows,
  // favourites, selection and version policy of the old one all go.
  other.api_url = "https://api.other.test/";
  service->save_login_settings(other);
  EXPECT_TRUE(database(*service)->get_projects().empty());
  EXPECT_TRUE(database(*service)->get_history().empty());
  EXPECT_TRUE(fixture.store.load_favorite_project_ids().empty());
  EXPECT_TRUE(fixture.store.load_selected_filters().selected_project_ids.empty());
  EXPECT_EQ(fixture.store.load_version_policy().version_policy, "all");
  // The cache is recorded under the new host without its slash, the form later comparisons need.
  EXPECT_EQ(database(*service)->get_project_cache_api_url(), "https://api.other.test");
  // One message for two saves: the trailing slash did not count as a switch.
  EXPECT_EQ(count_messages(fixture.log.messages(), "Deployment switch detected"), 1);
}

TEST_F(ServiceSettingsTest, ACacheWithRowsButNoRecordedDeploymentIsClearedOnce) {
  fixture.configure();
  auto service = fixture.make_service();
  service->sync_now();
  auto db = database(*service);
  db->set_project_cache_api_url("");  // a database from before the scope was recorded
  ASSERT_FALSE(db->get_projects().empty());

  // Reading the history is enough to trigger the check. Rows that belong to no known deployment
  // are cleared and not shown.
  EXPECT_TRUE(service->get_history().empty());
  EXPECT_EQ(db->get_project_cache_api_url(), test_support::SERVICE_TEST_API_URL);
  // Selects the project again, so that the next sync has something to download.
  fixture.store.save_selected_filters({"p1"});
  service->sync_now();
  EXPECT_FALSE(service->get_history().empty());
  // The clearing above recorded the host, so the second sync finds a match and keeps its rows. A
  // second message would mean that the cache is cleared on each use.
  EXPECT_EQ(count_messages(fixture.log.messages(),
                           "Project cache scope mismatch: current api_url='https://api."
                           "service.test', cached api_url='', cache_has_rows=True"),
            1);
}

}  // namespace
}  // namespace vyn_sync
