/*
 * Checks how a project manager builds, keeps and replaces its API client and storage as settings
 * change, and how it runs sync cycles with them. Counting factories stand between the manager and
 * its collaborators: they record builds, can be told to fail, and pair a fake API client with real
 * storage. The tests compare pointers and build counts before and after each settings update,
 * since client and storage are replaced independently. Later tests run whole cycles against a
 * scripted cloud and look at the downloads and at the files on disk.
 */
#include "vyn_sync/engine/project_manager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/sync_engine_fixtures.hpp"
#include "vyn_sync/storage/local_storage_strategy.hpp"
#include "vyn_sync/storage/smb/smb_storage_strategy.hpp"
#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/event.hpp"

namespace vyn_sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::DownloadStep;
using test_support::FakeApiManager;
using test_support::find_message;
using test_support::LogCapture;
using test_support::make_project;
using test_support::make_version;
using test_support::TempDir;
using test_support::url_of;

constexpr const char* API_URL = "https://api.test";

// Counts builds; each API build hands out a new fake, optionally failing.
struct CountingFactories {
  std::atomic<int> api_builds{0};
  std::atomic<int> storage_builds{0};
  std::atomic<bool> fail_api{false};
  std::atomic<bool> fail_storage{false};
  std::shared_ptr<FakeApiManager> last_api;
  std::vector<ApiCredentials> api_credentials;

  // Both factories capture this object, so it must outlive the managers that use them. The fixture
  // owns it, while the managers are locals of each test and go first.
  CollaboratorFactories factories() {
    return {.make_api_manager = [this](const ApiCredentials& credentials,
                                       const OptionalLogger&) -> std::shared_ptr<APIManager> {
              // Counted before the failure switch, so a refused build still counts as an attempt;
              // the credentials and the last client are recorded for successful builds alone.
              ++api_builds;
              if (fail_api) throw std::runtime_error("login failed");
              api_credentials.push_back(credentials);
              last_api = std::make_shared<FakeApiManager>();
              return last_api;
            },
            .make_storage =
                [this](const StorageConfig& config, const OptionalLogger& logger) {
                  ++storage_builds;
                  if (fail_storage) throw std::runtime_error("cannot create folder");
                  // Delegates to the real builder, so path checks and folder creation take place
                  // as they do outside the tests.
                  return build_storage_strategy(config, logger);
                }};
  }
};

class ProjectManagerTest : public ::testing::Test {
 protected:
  TempDir temp;
  LogCapture log{temp.path()};
  CountingFactories built;

  std::unique_ptr<ProjectManager> make(const std::string& username, const std::string& password,
                                       const std::string& storage_path, const std::string& token = "",
                                       int storage_type = 0) {
    return std::make_unique<ProjectManager>(ApiCredentials{username, password, token, API_URL},
                                            StorageConfig{storage_type, storage_path, "", "", ""}, log.logger(),
                                            ServicePaths::from_base_dir(temp / "home"), nullptr, built.factories());
  }
  std::string store() const { return (temp / "store").string(); }
};

// A token can stand in for the password, but nothing stands in for the user name, and a name of
// spaces counts as missing. Storage is needed on top of a complete sign-in.
TEST_F(ProjectManagerTest, ReadyOnlyWithUserSecretAndStorage) {
  struct Case {
    std::string username, password, token, storage;
    bool ready;
  };
  const std::vector<Case> cases = {
      {"user", "pw", "", "store", true}, {"user", "", "token", "store", true}, {"", "", "token", "store", false},
      {"user", "", "", "store", false},  {"user", "pw", "", "", false},        {"  ", "pw", "", "store", false},
  };
  for (const auto& c : cases) {
    // The storage column only tells whether a path is given; its text is replaced by the folder
    // under the temp directory.
    auto manager = make(c.username, c.password, c.storage.empty() ? "" : store(), c.token);
    EXPECT_EQ(manager->can_sync(), c.ready) << c.username << "/" << c.password << "/" << c.token << "/" << c.storage;
  }
}

// An incomplete setup is not an error: sync_now answers 0, the start-up sync answers false, and
// the reason goes to the log.
TEST_F(ProjectManagerTest, NotReadySkipsTheCycleWithoutAnyCall) {
  auto manager = make("user", "pw", "");
  int notifications = 0;
  manager->set_progress_callback([&](const nlohmann::ordered_json&) { ++notifications; });
  EXPECT_EQ(manager->sync_now(), 0);
  EXPECT_FALSE(manager->startup_sync_if_ready());
  // The client exists because user and password are complete; storage is what is missing. Zero
  // listings therefore show that the readiness check comes before the first call to the cloud.
  EXPECT_EQ(built.last_api->listing_calls(), 0);
  EXPECT_EQ(notifications, 0);
  EXPECT_NE(find_message(log.messages(), "Skipping sync because project manager configuration is incomplete"), -1);
}

TEST_F(ProjectManagerTest, RebuildsOnlyWhatChanged) {
  auto manager = make("user", "pw", store());
  ASSERT_EQ(built.api_builds, 1);
  ASSERT_EQ(built.storage_builds, 1);
  auto first_api = manager->api_manager();
  auto first_storage = manager->storage_strategy();
  // Planted as a marker: it must survive an update that changes nothing and vanish with the client
  // it belongs to.
  manager->_set_accessible_project_ids(std::set<std::string>{"p1"});

  manager->update_config(" user ", " pw ", " " + store() + " ");  // same values once trimmed
  EXPECT_EQ(built.api_builds, 1);
  EXPECT_EQ(built.storage_builds, 1);
  EXPECT_TRUE(manager->_accessible_project_ids().has_value());

  // A different address alone replaces the client and discards the access set, since those ids
  // were learned from the other deployment. The storage object stays the very same one.
  manager->update_config("user", "pw", store(), "", std::string("https://other.test"));
  EXPECT_EQ(built.api_builds, 2);
  EXPECT_EQ(manager->api_url(), "https://other.test");
  EXPECT_NE(manager->api_manager(), first_api);
  EXPECT_EQ(manager->storage_strategy(), first_storage);
  EXPECT_FALSE(manager->_accessible_project_ids().has_value());

  // Only the SMB password differs from the current settings, which is enough to rebuild the
  // storage even though its path is unchanged, and the client is left alone.
  manager->update_config("user", "pw", store(), "", std::nullopt, 0, "", "", " smb secret ");
  EXPECT_EQ(built.api_builds, 2);
  EXPECT_EQ(built.storage_builds, 2);
  EXPECT_EQ(manager->storage_config().network_password, " smb secret ") << "the SMB password is not trimmed";
  EXPECT_EQ(manager->api_url(), "https://other.test") << "an absent API URL keeps the current one";
  EXPECT_EQ(built.api_credentials.back().password, "pw");

  // The idle time-out of downloads reaches each new client.
  EXPECT_EQ(manager->api_manager()->download_idle_timeout_seconds(), 20);
}

// Client and storage are dropped separately: a missing password removes the client and keeps the
// storage, and an empty path does the reverse. Filling the gap again brings the dropped part back.
TEST_F(ProjectManagerTest, IncompleteSettingsDropTheirCollaborator) {
  auto manager = make("user", "pw", store());
  manager->update_config("user", "", store());
  EXPECT_EQ(manager->api_manager(), nullptr);
  EXPECT_NE(manager->storage_strategy(), nullptr);
  manager->update_config("user", "pw", "");
  EXPECT_NE(manager->api_manager(), nullptr);
  EXPECT_EQ(manager->storage_strategy(), nullptr);
  EXPECT_FALSE(manager->can_sync());
}

// The two parts of an update succeed or fail on their own. The exception reaches the caller, but
// by then the part that could be built is already in use, so callers must not take a throw to mean
// that nothing changed.
TEST_F(ProjectManagerTest, AFailedRebuildKeepsThePreviousStateAndIsTriedAgain) {
  auto manager = make("user", "pw", store());
  auto api = manager->api_manager();
  auto storage = manager->storage_strategy();

  built.fail_storage = true;
  std::string other = (temp / "other-store").string();
  EXPECT_THROW(manager->update_config("user2", "pw", other), std::runtime_error);
  EXPECT_EQ(manager->storage_strategy(), storage) << "the working storage stays";
  EXPECT_EQ(manager->storage_config().path, store());
  EXPECT_NE(manager->api_manager(), api) << "the API part was built and is applied";
  EXPECT_EQ(manager->api_credentials().username, "user2");
  // Ready with a mixed state: the client of user2 works with the storage that user1's successor
  // settings did not manage to replace, so a cycle can still run.
  EXPECT_TRUE(manager->can_sync());

  built.fail_storage = false;
  // The settings of the failed part were not taken over, so the same path still differs from the
  // stored one and triggers a new build. Recording it too early would make this call do nothing.
  manager->update_config("user2", "pw", other);  // the same values are tried again
  EXPECT_EQ(manager->storage_config().path, other);
  EXPECT_NE(manager->storage_strategy(), storage);

  built.fail_api = true;
  api = manager->api_manager();
  EXPECT_THROW(manager->update_config("user3", "pw", other), std::runtime_error);
  EXPECT_EQ(manager->api_manager(), api);
  EXPECT_EQ(manager->api_credentials().username, "user2");
  built.fail_api = false;
  manager->update_config("user3", "pw", other);
  EXPECT_EQ(manager->api_credentials().username, "user3");
}

// Type 2 gives local storage and type 1 an SMB share. A change to a path that does not fit its
// type is refused and leaves the current storage, type included, in place.
TEST_F(ProjectManagerTest, StorageTypesMapToTheirStorage) {
  auto manager = make("user", "pw", store(), "", /*storage_type=*/2);
  EXPECT_NE(dynamic_cast<LocalStorageStrategy*>(manager->storage_strategy().get()), nullptr);
  EXPECT_TRUE(fs::is_directory(store()));

  try {
    manager->update_config("user", "pw", "/srv/share/sync", "", std::nullopt, 1);
    FAIL() << "a network path must be a UNC path";
  } catch (const InvalidArgument& error) {
    EXPECT_EQ(std::string(error.what()), "SMB network path must start with \\\\server\\share");
  }
  EXPECT_TRUE(manager->can_sync()) << "the local storage keeps serving";
  EXPECT_EQ(manager->storage_config().storage_type, 2);

  manager->update_config("user", "pw", "\\\\server\\share\\sync", "", std::nullopt, 1, "CORP", "smbuser", "pw");
  // A raw pointer taken from a shared one: the manager keeps the strategy alive, so it must not be
  // reconfigured while this pointer is in use.
  auto* share = dynamic_cast<SmbStorageStrategy*>(manager->storage_strategy().get());
  ASSERT_NE(share, nullptr);
  EXPECT_EQ(share->credentials().qualified_username(), "CORP\\smbuser");
}

// The storage may be replaced while a cycle is running. The cycle finishes in the folder it began
// with, and the new path is already stored for later ones.
TEST_F(ProjectManagerTest, ARunningCycleKeepsTheStorageItStartedWith) {
  auto manager = make("user", "pw", store());
  auto cloud = built.last_api;
  cloud->projects = {make_project("p1", "Line", "2024-01-01T00:00:00Z")};
  cloud->versions["p1"] = {make_version("v1", "1", "2024-01-01T00:00:00Z")};
  // The 300 ms pause stretches the download, so that the settings change below falls into the
  // middle of the cycle.
  cloud->script(url_of("v1"), {{DownloadStep::content, "bytes", 300ms}});
  Event cycle_started;
  manager->set_progress_callback([&](const nlohmann::ordered_json&) { cycle_started.set(); });
  std::thread cycle([&] { EXPECT_EQ(manager->sync_now(), 1); });
  // Waits until the cycle has reported progress; changing the path earlier could let it start with
  // the new storage.
  ASSERT_TRUE(cycle_started.wait_for(10s));
  std::string other = (temp / "other-store").string();
  manager->update_config("user", "pw", other);
  cycle.join();
  // Files lie under project name, version number and version id: "Line", "1", "v1.zip".
  EXPECT_TRUE(fs::exists(fs::path(store()) / "Line" / "1" / "v1.zip"));
  EXPECT_FALSE(fs::exists(fs::path(other) / "Line"));
  EXPECT_EQ(manager->storage_config().path, other);
}

TEST_F(ProjectManagerTest, SyncNowRunsACycleWithThePolicy) {
  auto manager = make("user", "pw", store());
  auto cloud = built.last_api;
  cloud->projects = {make_project("p1", "Line", "2024-01-01T00:00:00Z")};
  cloud->versions["p1"] = {make_version("v1", "1", "2024-01-01T00:00:00Z"),
                           make_version("v2", "2", "2024-01-02T00:00:00Z")};
  std::vector<nlohmann::ordered_json> progress;
  manager->set_progress_callback([&](const nlohmann::ordered_json& p) { progress.push_back(p); });
  // An empty list of project ids does not exclude "p1". With last_n and a count of 1 the later
  // update time wins, so v2 is fetched and v1 is left.
  EXPECT_EQ(manager->sync_now(std::vector<std::string>{}, "last_n", 1), 1);
  EXPECT_EQ(cloud->downloads_of(url_of("v2")), 1);
  EXPECT_EQ(cloud->downloads_of(url_of("v1")), 0);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0]["message"], "Syncing project 1 of 1");
  EXPECT_TRUE(manager->startup_sync_if_ready());
  EXPECT_EQ(cloud->downloads_of(url_of("v1")), 1) << "the start-up sync takes every version";
}

}  // namespace
}  // namespace vyn_sync
