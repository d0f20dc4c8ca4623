// Checkout, discard, locks, open paths and the check-in paths that need no
// upload, through the project manager against a fake cloud, with a real
// local storage, project database and sandbox folder. Check-ins that upload
// are covered end to end against the cloud stand-in (tests/e2e).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "support/jwt_fixture.hpp"
#include "support/sync_engine_fixtures.hpp"
#include "vyn_sync/engine/project_manager.hpp"
#include "vyn_sync/storage/local_storage_strategy.hpp"
#include "vyn_sync/util/chunk_source.hpp"
#include "vyn_sync/util/errors.hpp"

namespace vyn_sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::DownloadStep;
using test_support::FakeApiManager;
using test_support::find_message;
using test_support::jwt;
using test_support::LogCapture;
using test_support::make_project;
using test_support::make_version;
using test_support::read_file;
using test_support::TempDir;
using test_support::url_of;
using test_support::write_file;

constexpr const char* PROJECT = "p1";
const std::string NETWORK_STORAGE = std::to_string(static_cast<int>(StorageType::NETWORK));

// Every regular file below `folder`, relative, with its content.
std::map<std::string, std::string> files_below(const fs::path& folder) {
  std::map<std::string, std::string> files;
  // A folder that was never created gives the same empty map as an empty one, so tests can compare
  // without checking for the folder first. The recursive iterator would throw on it.
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).generic_string()] = read_file(entry.path());
  return files;
}

// Turns a call's outcome into text that can be compared: the exception's message, or an empty
// string when the call succeeds. Anything thrown that doesn't derive from std::exception passes
// through and fails the test.
template <class Call>
std::string error_of(Call call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// A share played by a local folder: locations are "\\\\srv\\share\\<layout>"
// and can be copied out, as a network storage's are.
class FolderShare : public StorageStrategy {
 public:
  static constexpr std::string_view PREFIX = "\\\\srv\\share\\";
  explicit FolderShare(fs::path root) : root_(std::move(root)) {}

  // Wraps the text in a chunk source and hands it to the stream version, so both ways of saving
  // share one path and one location rule.
  std::string save_version_file(const ProjectData& project, const ProjectVersion& version,
                                std::string content) override {
    StringChunkSource chunks(std::move(content));
    return save_version_stream(project, version, chunks);
  }
  std::string save_version_stream(const ProjectData& project, const ProjectVersion& version,
                                  ChunkSource& content) override {
    std::string location = get_version_location(project, version);
    // The folders for project and version must exist before the write, because opening a file for
    // writing doesn't create its parents.
    fs::create_directories(local(location).parent_path());
    write_chunks_to_file(content, local(location));
    return location;
  }
  // Joins the layout parts with backslashes whatever the platform. Version 1 of "Press/Line" with
  // the file line.txt becomes \\srv\share\Press_Line\1\line.txt.
  std::string get_version_location(const ProjectData& project, const ProjectVersion& version) const override {
    auto parts = storage_layout_parts(project, version);
    return std::string(PREFIX) + parts.project_folder + "\\" + parts.version_folder + "\\" + parts.file_name;
  }
  // The bare prefix is refused, since it names the share itself and no file on it. The comparison
  // is case sensitive.
  bool owns_location(const std::string& location) const override {
    return location.starts_with(PREFIX) && location.size() > PREFIX.size();
  }
  // Ownership is tested first because `local` cuts off the prefix length unchecked: substr throws
  // on a location shorter than the prefix, and a longer foreign one would be mapped to an
  // unrelated file.
  bool location_exists(const std::string& location) const override {
    return owns_location(location) && fs::is_regular_file(local(location));
  }
  bool delete_version_location(const std::string& location) override {
    // The error_code overload keeps a failed removal from throwing, and the method reports true
    // whether or not a file was there.
    std::error_code ignored;
    fs::remove(local(location), ignored);
    return true;
  }
  bool offers_materialize_version_location() const override { return true; }
  // Overwrites an existing destination, whose folder the caller must have created. The counter
  // goes up before the copy, so it counts attempts, including one that throws.
  std::string materialize_version_location(const std::string& location, const fs::path& destination) override {
    ++copies;
    fs::copy_file(local(location), destination, fs::copy_options::overwrite_existing);
    return destination.string();
  }

  // Maps a share location to the file that plays it: \\srv\share\Press_Line\1\line.txt becomes
  // Press_Line/1/line.txt below the root. The location has to begin with the prefix; this is not
  // checked here.
  fs::path local(const std::string& location) const {
    std::string relative = location.substr(PREFIX.size());
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return root_ / relative;
  }
  // Public so that a test holding the shared pointer can tell a fresh copy from a reused one.
  int copies = 0;

 private:
  fs::path root_;
};

// Gives each test its own temporary folder, fake cloud and manager. Member order matters: the log
// capture is built from the temp path, and since members are destroyed in reverse, the manager
// goes first and the folder it works in last.
class ProjectCheckoutTest : public ::testing::Test {
 protected:
  TempDir temp;
  LogCapture log{temp.path()};
  // Shared with the manager through the factory, so a test can change projects, locks or errors
  // after the manager is built and the next call sees the change.
  std::shared_ptr<FakeApiManager> cloud = std::make_shared<FakeApiManager>();
  std::unique_ptr<ProjectManager> manager;

  void SetUp() override {
    // The slash in the name is there on purpose: it can't be part of a folder name, so the sandbox
    // and store folders of this project are called Press_Line.
    cloud->projects = {make_project(PROJECT, "Press/Line", "2024-03-01T00:00:00Z"),
                       make_project("p2", "Other", "2024-01-01T00:00:00Z")};
    // v2 is the newest by time although it is listed in the middle.
    cloud->versions[PROJECT] = {make_version("v1", "1", "2024-01-01T00:00:00Z", "line.txt"),
                                make_version("v2", "2", "2024-03-01T00:00:00Z", "line.txt"),
                                make_version("v3", "3", "2024-02-01T00:00:00Z", "line.txt")};
    manager = make_manager(StorageType::LOCAL);
  }

  // Builds a manager on the fixture's cloud, log and home folder. Managers made within one test
  // therefore share locks and service paths. An empty `storage` selects the temp store, while a
  // blank one such as " " is passed on as it is.
  std::unique_ptr<ProjectManager> make_manager(StorageType storage_type, const std::string& storage = "",
                                               std::shared_ptr<StorageStrategy> share = nullptr) {
    CollaboratorFactories factories{
        .make_api_manager = [this](const ApiCredentials&, const OptionalLogger&) -> std::shared_ptr<APIManager> {
          return cloud;
        },
        // A network storage played by a local folder: the checkout only sees
        // that its locations are not the sandbox's source.
        .make_storage = [share](const StorageConfig& config,
                                const OptionalLogger&) -> std::shared_ptr<StorageStrategy> {
          // A share handed in is used whatever the storage type. Without one, even a manager of
          // type NETWORK writes to a local folder.
          if (share) return share;
          return std::make_shared<LocalStorageStrategy>(config.path, Logger());
        }};
    ApiCredentials credentials{"user", "secret", "", "https://api.test"};
    StorageConfig storage_config{static_cast<int>(storage_type), storage.empty() ? (temp / "store").string() : storage,
                                 "", "", ""};
    return std::make_unique<ProjectManager>(credentials, storage_config, log.logger(),
                                            ServicePaths::from_base_dir(temp / "home"), nullptr, factories);
  }

  fs::path checkouts() const { return manager->service_paths().checkouts_dir(); }
  fs::path project_sandboxes() const { return checkouts() / "Press_Line"; }
  // Reads the checkout row straight from the database, so tests check what was persisted and not
  // just what a call returned. Empty when the project isn't checked out.
  std::optional<ProjectCheckoutState> record() const {
    return manager->project_database()->get_checkout_state(PROJECT);
  }
};

TEST_F(ProjectCheckoutTest, ChecksOutTheNewestOrTheNamedVersionAfterStoringEveryVersion) {
  struct Case {
    std::string version_id;
    std::string expected_id, expected_number;
  };
  // An empty version id means the newest by time, v2. The padded " v3 " has to be trimmed before
  // the lookup, like the project id in the call below.
  for (const auto& [version_id, expected_id, expected_number] :
       std::vector<Case>{{"", "v2", "2"}, {" v3 ", "v3", "3"}}) {
    SCOPED_TRACE(version_id);
    auto result = manager->checkout_project(" p1 ", version_id, "editing line");

    EXPECT_EQ(result["project_id"], PROJECT);
    EXPECT_EQ(result["checked_out"], true);
    const auto& checkout = result["checkout"];
    EXPECT_EQ(checkout["base_version_id"], expected_id);
    EXPECT_EQ(checkout["lock_message"], "editing line");
    // The manifest is kept out of the answer given to callers.
    EXPECT_FALSE(checkout.contains("baseline_manifest"));
    EXPECT_EQ(result["lock"]["service"], LOCK_SERVICE);
    // The lock in the answer and the one stored with the checkout must be identical, because later
    // calls compare the cloud's lock with the stored one to tell whether it is still ours.
    EXPECT_EQ(checkout["acquired_lock"], result["lock"]);
    fs::path sandbox = checkout["sandbox_root"].get<std::string>();
    // The sandbox folder is named after the version number, not the version id: v3 goes to
    // Press_Line/3.
    EXPECT_EQ(sandbox, project_sandboxes() / expected_number);
    EXPECT_EQ(files_below(sandbox),
              (std::map<std::string, std::string>{{"line.txt", "content of " + url_of(expected_id)}}));
    EXPECT_EQ(checkout["open_path"], (sandbox / "line.txt").string());
    EXPECT_EQ(record()->base_version_id, expected_id);
    EXPECT_EQ(cloud->locks.count(PROJECT), 1u);
    auto stored = manager->project_database()->get_versions_for_project(PROJECT);
    // All three versions are stored although only one was asked for.
    EXPECT_EQ(stored.size(), 3u);

    // Needed before the next round, since a project that is already checked out is refused.
    manager->discard_checkout(PROJECT);
  }
  // The second checkout found every version stored: three downloads in all.
  EXPECT_EQ(cloud->total_downloads(), 3);
}

// A stored file cut short after it was recorded is not unpacked: the checkout
// downloads that version again.
TEST_F(ProjectCheckoutTest, AStoredFileCutShortIsDownloadedAgainForTheCheckout) {
  // Gives each version its true byte count, because a shortened file can only be recognised
  // against a recorded size.
  for (auto& version : cloud->versions[PROJECT])
    version.file_size = static_cast<std::int64_t>(("content of " + url_of(version.id)).size());
  manager->checkout_project(PROJECT);
  manager->discard_checkout(PROJECT);
  EXPECT_EQ(cloud->total_downloads(), 3);
  // The path is taken from the database row, so the test cuts the very file the next checkout
  // would unpack.
  std::string newest;
  for (const auto& row : manager->project_database()->get_versions_for_project(PROJECT))
    if (row["version_id"] == "v2") newest = row["location"];
  // Four bytes remain, which no longer matches the recorded size.
  fs::resize_file(newest, 4);

  fs::path sandbox = manager->checkout_project(PROJECT)["checkout"]["sandbox_root"].get<std::string>();

  EXPECT_EQ(files_below(sandbox), (std::map<std::string, std::string>{{"line.txt", "content of " + url_of("v2")}}));
  // Three downloads from the first checkout plus one for v2. The intact files of v1 and v3 are not
  // fetched again.
  EXPECT_EQ(cloud->total_downloads(), 4);
}

TEST_F(ProjectCheckoutTest, RefusedCheckoutLeavesNoSandboxNoRecordAndNoNewLock) {
  struct Case {
    std::string name;
    std::function<void(FakeApiManager&)> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"locked by another service",
       [](FakeApiManager& api) {
         // The message is padded to show that it is trimmed before it goes between the
         // parentheses.
         api.locks[PROJECT] = {{"resourceId", PROJECT}, {"service", "WEB_EDITOR"}, {"message", " reviewing "}};
       },
       "Project is already locked by WEB_EDITOR (reviewing)"},
      {"lock without service or message",
       [](FakeApiManager& api) {
         api.locks[PROJECT] = {{"resourceId", PROJECT}};
       },
       "Project is already locked by another service"},
      {"lock of another project",
       [](FakeApiManager& api) {
         // The service is the right one here; the lock is refused because its resource id names
         // p2.
         api.locks[PROJECT] = {{"resourceId", "p2"}, {"service", "SYNC_CLIENT"}};
       },
       "Project is already locked by SYNC_CLIENT"},
      {"lock refused", [](FakeApiManager& api) { api.lock_error = "Lock creation failed with status 500"; },
       "Lock creation failed with status 500"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    cloud->locks.clear();
    cloud->lock_error.clear();
    test.arrange(*cloud);
    // Taken after `arrange`, so the comparison below shows that the refused checkout neither added
    // a lock nor removed the one in its way.
    auto locks_before = cloud->locks;

    EXPECT_EQ(error_of([&] { manager->checkout_project(PROJECT); }), test.error);

    // Passes for a missing sandbox folder as well as for an empty one.
    EXPECT_EQ(files_below(project_sandboxes()), (std::map<std::string, std::string>{}));
    EXPECT_FALSE(record());
    EXPECT_EQ(cloud->locks, locks_before);
  }
}

TEST_F(ProjectCheckoutTest, LockOfThisServiceInAnyLetterCaseIsAccepted) {
  // Makes the fake cloud issue its locks under a lower-case service name, as a server that
  // normalises case might.
  cloud->lock_service = "sync_client";
  auto result = manager->checkout_project(PROJECT);
  EXPECT_EQ(result["lock"]["service"], "sync_client");
  EXPECT_TRUE(record());
}

TEST_F(ProjectCheckoutTest, FailuresBeforeLockingTakeNoLock) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string version_id, error;
  };
  const std::vector<Case> cases = {
      {"unknown project", [this] { cloud->projects.clear(); }, "", "Project not found: p1"},
      {"no versions", [this] { cloud->versions[PROJECT].clear(); }, "", "Project has no versions: p1"},
      {"unknown version", [] {}, " nope ", "Project version not found:  nope "},
      {"a version fails to download",
       [this] {
         // Both attempts are scripted to come back empty. Once its scripted steps are used up the
         // fake serves the normal content, so with a single step the retry would succeed.
         cloud->script(url_of("v1"), {{DownloadStep::no_content}, {DownloadStep::no_content}});
       },
       "", "Project synchronization/download failed; the project was not locked: download_stream returned no content"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Two of the cases empty these lists. Restoring them afterwards keeps each failure tied to its
    // own cause.
    auto saved_projects = cloud->projects;
    auto saved_versions = cloud->versions;
    test.arrange();
    EXPECT_EQ(error_of([&] { manager->checkout_project(PROJECT, test.version_id); }), test.error);
    // Counts requests and not held locks, so a lock taken and then released would be noticed too.
    EXPECT_EQ(cloud->lock_requests(), 0);
    EXPECT_FALSE(fs::exists(project_sandboxes()));
    cloud->projects = saved_projects;
    cloud->versions = saved_versions;
  }
  // Only the failing version's two attempts: the unknown version failed
  // before any download, and nothing after the failure was fetched.
  EXPECT_EQ(cloud->total_downloads(), 2);
}

TEST_F(ProjectCheckoutTest, ChecksBeforeAnyWork) {
  // The blank storage path isn't empty, so `make_manager` doesn't replace it with the temp store,
  // and this manager counts as not configured.
  auto unconfigured = make_manager(StorageType::LOCAL, " ");
  EXPECT_THROW(manager->checkout_project("  "), InvalidArgument);
  EXPECT_THROW(manager->checkin_project(""), InvalidArgument);
  EXPECT_THROW(manager->resolve_project_open_path(" "), InvalidArgument);
  EXPECT_EQ(error_of([&] { unconfigured->checkout_project(PROJECT); }), "Sync runtime is not configured");
  EXPECT_EQ(error_of([&] { unconfigured->checkin_project(PROJECT); }), "Sync runtime is not configured");
  // Locks need only an API client.
  EXPECT_EQ(unconfigured->lock_project(PROJECT)["locked"], true);
  EXPECT_EQ(unconfigured->unlock_project(PROJECT, "done")["message"], "done");

  // Possible only because the unconfigured manager has just released its lock; both managers talk
  // to the same fake cloud.
  manager->checkout_project(PROJECT);
  EXPECT_EQ(error_of([&] { manager->checkout_project(PROJECT); }), "Project is already checked out: p1");
  EXPECT_EQ(error_of([&] { manager->checkin_project("p2"); }), "Project is not checked out: p2");
}

TEST_F(ProjectCheckoutTest, SimultaneousCheckoutsOfOneProjectGiveOneCheckout) {
  // Slow downloads keep the first checkout busy while the second one starts.
  for (const char* id : {"v1", "v2", "v3"}) cloud->script(url_of(id), {{DownloadStep::content, "bytes", 100ms}});
  // Sized before the threads start, and each thread writes only its own element, so no mutex is
  // needed. The joins come before the first read.
  std::vector<std::string> errors(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] { errors[i] = error_of([&] { manager->checkout_project(PROJECT); }); });
  for (auto& thread : threads) thread.join();

  // Either thread may win, so the outcomes are compared without regard to order: one success,
  // which is the empty string, and one refusal.
  std::multiset<std::string> outcomes(errors.begin(), errors.end());
  EXPECT_EQ(outcomes, (std::multiset<std::string>{"", "Project is already checked out: p1"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(project_sandboxes()), fs::directory_iterator()), 1);
  ASSERT_TRUE(record());
  // The stored lock must be the one the cloud holds. If the losing call had locked again or
  // unlocked, the two would differ.
  EXPECT_EQ(record()->acquired_lock, cloud->locks.at(PROJECT));
  // One download per version, so the losing call fetched nothing itself.
  EXPECT_EQ(cloud->total_downloads(), 3);
}

TEST_F(ProjectCheckoutTest, DiscardReleasesTheLockAndRemovesSandboxAndRecord) {
  struct Case {
    std::string name;
    bool checked_out;
    bool lock_gone_already;
    bool discarded, already_unlocked;
  };
  // Discarding a project that is only locked still releases the lock, but reports `discarded` as
  // false because there was no checkout to remove. A lock that is already gone doesn't stop the
  // local cleanup.
  const std::vector<Case> cases = {
      {"checked out", true, false, true, false},
      {"lock already released elsewhere", true, true, true, true},
      {"only locked", false, false, false, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::string sandbox;
    if (test.checked_out)
      sandbox = manager->checkout_project(PROJECT)["checkout"]["sandbox_root"];
    else
      manager->lock_project(PROJECT);
    // Plays a release that happened in the cloud without this client: the local record still
    // expects a lock.
    if (test.lock_gone_already) cloud->locks.clear();

    auto result = manager->discard_checkout(PROJECT, "giving up");

    EXPECT_EQ(result["project_id"], PROJECT);
    EXPECT_EQ(result["unlocked"], true);
    EXPECT_EQ(result["message"], "giving up");
    // The answer carries the released lock, or null when there was none left to release.
    EXPECT_EQ(result["lock"].is_null(), test.lock_gone_already);
    EXPECT_EQ(result["discarded"], test.discarded);
    EXPECT_EQ(result["already_unlocked"], test.already_unlocked);
    EXPECT_TRUE(cloud->locks.empty());
    EXPECT_FALSE(record());
    // Stays empty in the case that only locks, where no sandbox was ever made.
    if (!sandbox.empty()) {
      EXPECT_FALSE(fs::exists(sandbox));
    }
  }
  EXPECT_GE(find_message(log.messages(), "Backend lock was already absent while discarding checkout: p1"), 0);
}

// The unlock has to succeed before anything local is deleted. In the other order a failing server
// would leave the project locked with the user's sandbox already gone.
TEST_F(ProjectCheckoutTest, DiscardWhoseUnlockFailsTouchesNothingLocal) {
  std::string sandbox = manager->checkout_project(PROJECT)["checkout"]["sandbox_root"];
  cloud->unlock_error = "Lock deletion failed with status 500";
  EXPECT_EQ(error_of([&] { manager->discard_checkout(PROJECT); }), "Lock deletion failed with status 500");
  EXPECT_TRUE(fs::exists(sandbox));
  EXPECT_TRUE(record());

  cloud->unlock_error.clear();
  cloud->locks.clear();
  // A plain unlock treats an absent lock as an error, whereas a discard accepts it as already
  // released.
  EXPECT_EQ(error_of([&] { manager->unlock_project(PROJECT); }), "Lock not found");
}

// A lock of this service that this client does not hold: a colleague's, or
// the same user's taken on another machine (nothing recorded here).
TEST_F(ProjectCheckoutTest, ALockHeldElsewhereRefusesCheckoutLockAndUnlockAndSurvives) {
  // The token tells the client that it is user-1. Without it the second case could not be
  // recognised as the same user's lock and worded as "you".
  cloud->access_token = jwt({{"custom:userId", "user-1"}, {"email", "me@example.com"}});
  struct Case {
    std::string name, owner, holder, advice;
  };
  // `holder` is shared by the checkout, lock and unlock messages, while `advice` belongs to the
  // unlock refusal and depends on who can act: the colleague, or the user at the other machine.
  const std::vector<Case> cases = {
      {"colleague", "colleague-7", "SYNC_CLIENT for user colleague-7 (their edit)",
       "Only its holder can release it: ask them to check the project in or discard it."},
      {"my other machine", "user-1",
       "SYNC_CLIENT for you (user-1) on another machine or in another session (their edit)",
       "Check the project in or discard it on the machine that holds the lock."},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const nlohmann::json foreign = {{"resourceId", PROJECT},   {"service", "SYNC_CLIENT"},
                                    {"ownerId", test.owner},   {"creationUserId", test.owner},
                                    {"message", "their edit"}, {"creationTimestamp", "2026-01-01T08:00:00Z"}};
    cloud->locks = {{PROJECT, foreign}};

    EXPECT_EQ(error_of([&] { manager->checkout_project(PROJECT); }), "Project is already locked by " + test.holder);
    EXPECT_EQ(error_of([&] { manager->lock_project(PROJECT); }), "Project is already locked by " + test.holder);
    EXPECT_EQ(error_of([&] { manager->unlock_project(PROJECT); }),
              "The project's lock is held by " + test.holder + ", not by this client. " + test.advice);
    // A discard reports the refusal in its result instead of throwing, unlike the three calls
    // above.
    auto discarded = manager->discard_checkout(PROJECT);
    EXPECT_EQ(discarded["unlocked"], false);
    EXPECT_EQ(discarded["discarded"], false);

    // Compared as a whole, so a lock that was released and taken again, or changed in one field,
    // would show up.
    EXPECT_EQ(cloud->locks.at(PROJECT), foreign);
    EXPECT_FALSE(fs::exists(project_sandboxes()));
    EXPECT_FALSE(record());
  }
  // Refused before any version was downloaded.
  EXPECT_EQ(cloud->total_downloads(), 0);
}

TEST_F(ProjectCheckoutTest, DiscardKeepsTheCheckoutWhenItsLockWasReplacedByAnother) {
  std::string sandbox = manager->checkout_project(PROJECT)["checkout"]["sandbox_root"];
  // Ours vanished (released in the cloud) and a colleague took the project.
  cloud->locks[PROJECT] = {{"resourceId", PROJECT},        {"service", "SYNC_CLIENT"},
                           {"ownerId", "colleague-7"},     {"creationUserId", "colleague-7"},
                           {"creationTimestamp", "later"}, {"message", "mine now"}};
  // Snapshot of the colleague's lock, to show that the discard hands it back in the answer and
  // leaves it in the cloud unchanged.
  auto foreign = cloud->locks.at(PROJECT);

  auto result = manager->discard_checkout(PROJECT, "drop");

  EXPECT_EQ(result["discarded"], false);
  EXPECT_EQ(result["unlocked"], false);
  EXPECT_EQ(result["lock"], foreign);
  // The same holder and advice text as a refused unlock, followed by a sentence saying that the
  // local checkout stays.
  EXPECT_EQ(result["refused"],
            "The project's lock is held by SYNC_CLIENT for user colleague-7 (mine now), not by this client. Only its "
            "holder can release it: ask them to check the project in or discard it. The local checkout was kept.");
  EXPECT_EQ(cloud->locks.at(PROJECT), foreign);
  // The sandbox may hold edits that exist nowhere else, so losing the lock must not cost the user
  // those files.
  EXPECT_TRUE(fs::exists(sandbox));
  EXPECT_TRUE(record());
}

TEST_F(ProjectCheckoutTest, APlainLockTakenHereStaysOursForCheckoutAndUnlock) {
  manager->lock_project(PROJECT, "hold");
  // Locking twice is accepted because the lock found in the cloud is the one this client recorded
  // when it took it.
  EXPECT_EQ(manager->lock_project(PROJECT, "again")["locked"], true);
  auto checkout = manager->checkout_project(PROJECT)["checkout"];
  // The checkout adopts the lock that is already held. Its message is still "hold", so neither the
  // second lock call nor the checkout replaced the first acquisition.
  EXPECT_EQ(checkout["acquired_lock"]["message"], "hold");
  manager->discard_checkout(PROJECT);
  EXPECT_TRUE(cloud->locks.empty());

  manager->lock_project(PROJECT);
  manager->unlock_project(PROJECT);
  EXPECT_TRUE(cloud->locks.empty());
  // Forgotten with the release: the same user's next lock elsewhere is not ours.
  cloud->locks[PROJECT] = {{"resourceId", PROJECT}, {"service", "SYNC_CLIENT"}, {"creationTimestamp", "t9"}};
  // Only asks for some refusal, not for a particular text. If the earlier record had survived the
  // release, it could be mistaken for evidence about this new lock.
  EXPECT_NE(error_of([&] { manager->unlock_project(PROJECT); }), "");
}

TEST_F(ProjectCheckoutTest, CheckinWithoutChangesReleasesTheLockAndCleansUp) {
  auto checkout = manager->checkout_project(PROJECT, "", "lock note")["checkout"];
  fs::path sandbox = checkout["sandbox_root"].get<std::string>();
  // Touching a file without changing its bytes, or adding an IDE lock file
  // in a subfolder, is no change.
  fs::last_write_time(sandbox / "line.txt", fs::file_time_type::clock::now());
  // Lies in a subfolder next to an unchanged line.txt, so the check-in neither counts it as a
  // change nor stops because of it.
  write_file(sandbox / "sub" / "x.lock", "");

  auto result = manager->checkin_project(PROJECT, "nothing new");

  EXPECT_EQ(result["unlocked"], true);
  EXPECT_EQ(result["message"], "nothing new");
  // The check-in succeeds in the sense that the lock is released, yet reports that nothing was
  // checked in or uploaded, so a caller can't take it for a new version.
  EXPECT_EQ(result["checked_in"], false);
  EXPECT_EQ(result["uploaded"], false);
  EXPECT_EQ(result["no_changes"], true);
  EXPECT_TRUE(result["upload"].is_null());
  // The answer returns the same checkout that the checkout call gave, even though its record is
  // deleted by then.
  EXPECT_EQ(result["checkout"], checkout);
  EXPECT_EQ(result["cleanup_warning"], "");
  EXPECT_EQ(result["cleanup_failed"], false);
  // Pins the order of the fields as well as their names. The expected list isn't alphabetical, so
  // a JSON type that sorts its keys would fail here.
  std::vector<std::string> keys;
  for (const auto& item : result.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"project_id", "unlocked", "message", "lock", "checked_in", "uploaded",
                                            "no_changes", "checkout", "upload", "cleanup_warning", "cleanup_failed",
                                            "version_already_created"}));
  EXPECT_TRUE(cloud->locks.empty());
  EXPECT_FALSE(fs::exists(sandbox));
  EXPECT_FALSE(record());
}

TEST_F(ProjectCheckoutTest, CheckinRefusedWhileTheIdeHoldsALockFile) {
  fs::path sandbox = manager->checkout_project(PROJECT)["checkout"]["sandbox_root"].get<std::string>();
  write_file(sandbox / "line.txt", "changed");
  // The ending is in capitals to show that lock files are found in any letter case.
  write_file(sandbox / "~line.txt.LOCK", "");

  std::string error = error_of([&] { manager->checkin_project(PROJECT, "msg"); });

  // The message ends with the full path of the lock file, so the user can see which file is still
  // open.
  EXPECT_EQ(error, std::string(CHECKIN_LOCK_FILES_MESSAGE) + (sandbox / "~line.txt.LOCK").string());
  EXPECT_EQ(cloud->locks.count(PROJECT), 1u);
  EXPECT_TRUE(record());
  // The refusal must leave the edited bytes as they were, because the user will retry once the IDE
  // has closed the file.
  EXPECT_EQ(read_file(sandbox / "line.txt"), "changed");
}

TEST_F(ProjectCheckoutTest, CheckinWhoseUploadCannotStartKeepsTheCheckoutAndItsLock) {
  fs::path sandbox = manager->checkout_project(PROJECT)["checkout"]["sandbox_root"].get<std::string>();
  write_file(sandbox / "line.txt", "changed");

  // The fake cloud opens no upload session.
  std::string error = error_of([&] { manager->checkin_project(PROJECT); });

  EXPECT_EQ(error,
            "Project version creation failed. Nothing was checked in; your changes, the checkout and its "
            "lock are kept in " +
                sandbox.string() + ". Check in again, or discard the checkout.");
  // Kept, so the retry uploads under the lock.
  EXPECT_EQ(cloud->locks.count(PROJECT), 1u);
  EXPECT_TRUE(record());
  // No version was created in the cloud, so the record must not claim any progress; a retry then
  // starts from the beginning.
  EXPECT_EQ(record()->checkin.stage, CheckinStage::NOT_STARTED);
  EXPECT_EQ(read_file(sandbox / "line.txt"), "changed");
  // The packed file lies in its project's own folder.
  auto packed = manager->service_paths().uploads_dir() / "7031" / "line.txt";
  // The packed copy holds the edited content and outlives the failed attempt.
  EXPECT_EQ(read_file(packed), "changed");

  // Giving up the checkout gives up the packed file kept for the retry.
  manager->discard_checkout(PROJECT);
  // Checks the whole folder of the project and not just the file, so an empty folder left behind
  // would fail too.
  EXPECT_FALSE(fs::exists(packed.parent_path()));
}

// Uploading without the lock could put a version on top of someone else's work, so the check-in
// compares the cloud's lock with the recorded one before it packs anything.
TEST_F(ProjectCheckoutTest, CheckinRefusedBeforePackingWhenTheCheckoutsLockIsGone) {
  struct Case {
    std::string name;
    std::function<void(FakeApiManager&)> arrange;
    std::string state;
  };
  // The second case changes one field of the lock this checkout took. Resource, service and time
  // still match, so the different user alone must be enough to see that it is no longer ours.
  const std::vector<Case> cases = {
      {"released", [](FakeApiManager& api) { api.locks.clear(); }, "is no longer locked"},
      {"taken by someone else after ours was released",
       [](FakeApiManager& api) { api.locks[PROJECT]["creationUserId"] = "user-2"; }, "is locked by someone else"},
  };
  for (const auto& [name, arrange, state] : cases) {
    SCOPED_TRACE(name);
    fs::path sandbox = manager->checkout_project(PROJECT)["checkout"]["sandbox_root"].get<std::string>();
    write_file(sandbox / "line.txt", "changed");
    arrange(*cloud);
    auto locks_before = cloud->locks;

    std::string error = error_of([&] { manager->checkin_project(PROJECT); });

    EXPECT_EQ(error, "Project " + state +
                         ": p1. The lock of this checkout is gone, so nothing was uploaded; your "
                         "changes are still in " +
                         sandbox.string() +
                         ". Copy them somewhere safe, discard the checkout, check the project out again and apply "
                         "them there.");
    EXPECT_EQ(cloud->locks, locks_before);
    // No upload folder exists, which shows that the refusal came before packing and not merely
    // before the upload.
    EXPECT_FALSE(fs::exists(manager->service_paths().uploads_dir() / "7031"));
    EXPECT_TRUE(record());
    EXPECT_EQ(read_file(sandbox / "line.txt"), "changed");

    // With user-2's lock still in place the discard would be refused and the checkout kept, and
    // the next round could not check out again.
    cloud->locks.clear();
    manager->discard_checkout(PROJECT);
  }
}

TEST_F(ProjectCheckoutTest, OpenPathOfTheCheckedOutVersionOrTheFallback) {
  // Checks out v3 although v2 is newer, so an answer of v3 can only come from the checkout and not
  // from a search for the newest version.
  auto checkout = manager->checkout_project(PROJECT, "v3")["checkout"];
  struct Case {
    std::string version_id, fallback;
    std::string expected_version, expected_path;
    bool checked_out;
  };
  // The first two rows get the sandbox file: no version id means the checked-out one, and a
  // matching id makes the fallback irrelevant. v1 isn't checked out, so its fallback comes back,
  // trimmed.
  const std::vector<Case> cases = {
      {"", "", "v3", checkout["open_path"], true},
      {" v3 ", "/elsewhere/file", "v3", checkout["open_path"], true},
      {"v1", " /store/line.txt ", "v1", "/store/line.txt", false},
      // Local storage never copies a share path.
      {"v1", "\\\\server\\share\\line.txt", "v1", "\\\\server\\share\\line.txt", false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.version_id + "|" + test.fallback);
    auto result = manager->resolve_project_open_path(PROJECT, test.version_id, test.fallback);
    EXPECT_EQ(result, (nlohmann::ordered_json{{"project_id", PROJECT},
                                              {"version_id", test.expected_version},
                                              {"path", test.expected_path},
                                              {"checked_out", test.checked_out}}));
  }
  // A project without a checkout and without a version id still gets an answer from its fallback
  // instead of an error.
  EXPECT_EQ(manager->resolve_project_open_path("p2", "", "x")["checked_out"], false);
}

TEST_F(ProjectCheckoutTest, CheckoutStatesShowOnlyAccessibleProjects) {
  manager->checkout_project(PROJECT);
  EXPECT_EQ(manager->get_checkout_states().size(), 1u);

  // Removes p1 from what the account can see. Its checkout record stays in the database and must
  // be hidden, not listed.
  cloud->projects.erase(cloud->projects.begin());
  // Drops the known project ids, so the next listing has to ask the cloud again instead of relying
  // on the earlier answer.
  manager->_set_accessible_project_ids(std::nullopt);
  EXPECT_TRUE(manager->get_checkout_states().empty());

  cloud->projects_error = "Projects request failed with status 500";
  manager->_set_accessible_project_ids(std::nullopt);
  EXPECT_TRUE(manager->get_checkout_states().empty());
  // The list would be empty here anyway, as p1 is already gone from the account. The logged
  // message is what shows that the failed request itself hid the states.
  EXPECT_GE(
      find_message(log.messages(), "Hiding checkout states because current account access could not be validated"), 0);
}

TEST_F(ProjectCheckoutTest, LockAndLatestVersionState) {
  auto locked = manager->lock_project(PROJECT, "hold");
  EXPECT_EQ(locked["project_id"], PROJECT);
  EXPECT_EQ(locked["locked"], true);
  EXPECT_EQ(locked["lock"]["message"], "hold");
  // Read before anything was stored.
  EXPECT_TRUE(locked["latest"]["local"].is_null());
  EXPECT_EQ(locked["latest"]["remote"]["version_id"], "v2");
  // Nothing is stored yet, so there is no local version that could be the latest.
  EXPECT_EQ(locked["latest"]["local_is_latest"], false);
  EXPECT_FALSE(record());
  auto unlocked = manager->unlock_project(PROJECT, "bye");
  // Unlocking returns the lock it released, recognisable by the message given when it was taken.
  EXPECT_EQ(unlocked["lock"]["message"], "hold");

  manager->checkout_project(PROJECT, "v1");
  auto state = manager->get_project_latest_version_state(PROJECT);
  EXPECT_EQ(state["remote"], (nlohmann::ordered_json{{"version_id", "v2"},
                                                     {"version", "2"},
                                                     {"file_name", "line.txt"},
                                                     {"file_size", 0},
                                                     {"updated_time", "2024-03-01T00:00:00Z"},
                                                     {"commit_message", ""}}));
  // The sandbox holds v1, but the checkout stored every version first. "Local" is about the newest
  // stored version, v2, and not about the one being edited.
  EXPECT_EQ(state["local"]["version_id"], "v2");
  EXPECT_EQ(state["local_is_latest"], true);
}

TEST_F(ProjectCheckoutTest, NetworkStorageChecksOutThroughTheSourceCacheOnce) {
  // No share is passed, so the files land in the local temp store, but the type NETWORK makes the
  // checkout take its source from a separate cache.
  manager = make_manager(StorageType::NETWORK);
  // The cache path is built from project id and version id, so projects with the same name can't
  // meet in it.
  fs::path cached = checkouts() / "_sources" / "p1" / "v2" / "line.txt";

  // A source download that fails leaves no partial file to be taken later.
  cloud->script(url_of("v2"), {{DownloadStep::content, "stored"}, {DownloadStep::fail_mid_stream, "abcdef"}});
  // v2 is fetched twice in this checkout. The first scripted step fills the store with "stored";
  // the second, meant for the cache, breaks off after some bytes and its error reaches the caller.
  EXPECT_EQ(error_of([&] { manager->checkout_project(PROJECT); }), "connection reset");
  EXPECT_EQ(files_below(checkouts() / "_sources"), (std::map<std::string, std::string>{}));
  // A checkout that fails while fetching its source must not leave the project locked.
  EXPECT_TRUE(cloud->locks.empty());

  auto checkout = manager->checkout_project(PROJECT)["checkout"];
  EXPECT_EQ(checkout["source_location"], cached.string());
  // The script is used up by now, so the fake serves the normal content. Seeing it here and not
  // "stored" shows that the cache was filled by a download of its own.
  EXPECT_EQ(read_file(cached), "content of " + url_of("v2"));
  manager->discard_checkout(PROJECT);
  // Noted after the discard, so that any further fetch of v2 by the next checkout shows up as a
  // difference.
  int downloads = cloud->downloads_of(url_of("v2"));

  manager->checkout_project(PROJECT);
  EXPECT_EQ(cloud->downloads_of(url_of("v2")), downloads);
  EXPECT_EQ(files_below(checkouts() / "_sources"),
            (std::map<std::string, std::string>{{"p1/v2/line.txt", "content of " + url_of("v2")}}));
}

// A namesake project (same name, version number and file name) stored
// first: the checkout stores its own version in a folder of its own and
// never touches the namesake's file; a row that records the namesake's file
// (a store written before the two were kept apart) is not used either.
TEST_F(ProjectCheckoutTest, ACheckoutNeverUsesOrOverwritesANamesakesStoredFile) {
  cloud->projects[1] = make_project("p2", "Press/Line", "2024-01-01T00:00:00Z");
  cloud->versions["p2"] = {make_version("w3", "3", "2024-02-01T00:00:00Z", "line.txt")};
  // Stores only p2, so that the namesake gets the plain folder "3" before p1 needs one.
  manager->sync_now(std::vector<std::string>{"p2"});
  fs::path namesakes = temp / "store" / "Press_Line" / "3" / "line.txt";
  ASSERT_EQ(read_file(namesakes), "content of " + url_of("w3"));

  for (bool shared_row : {false, true}) {
    SCOPED_TRACE(shared_row ? "row recording the namesake's file" : "not stored yet");
    if (shared_row) {
      // The first round left p1 checked out, and a second checkout would be refused.
      manager->discard_checkout(PROJECT);
      // Index 2 is v3 in the fixture's list. Saving it with this path points p1's row at a file
      // that belongs to p2.
      manager->project_database()->save_version(PROJECT, cloud->versions[PROJECT][2], namesakes.string());
    }
    fs::path sandbox = manager->checkout_project(PROJECT, "v3")["checkout"]["sandbox_root"].get<std::string>();
    EXPECT_EQ(files_below(sandbox), (std::map<std::string, std::string>{{"line.txt", "content of " + url_of("v3")}}));
    // Index 1 is v3, as the rows come newest first: v2 from March, v3 from February, v1 from
    // January. Because folder "3" is taken by the namesake, the version id is added to the folder
    // name, giving "3 (v3)".
    EXPECT_EQ(manager->project_database()->get_versions_for_project(PROJECT)[1]["location"],
              (temp / "store" / "Press_Line" / "3 (v3)" / "line.txt").string());
    EXPECT_EQ(read_file(namesakes), "content of " + url_of("w3"));
  }
}

// Opening a stored share file copies it to a local file once per stored
// location: opening v1 and then v2 without a version id gives each its own
// bytes. Before any copy is used, the location must lie on the share and be
// recorded for that project (and version, when named) and no other.
TEST_F(ProjectCheckoutTest, OpeningAShareFileCopiesTheRecordedLocationItNames) {
  auto share = std::make_shared<FolderShare>(temp / "share");
  manager = make_manager(StorageType::NETWORK, "\\\\srv\\share", share);
  manager->sync_now(std::vector<std::string>{PROJECT});
  // Spells out the location a version gets on the share, for example
  // \\srv\share\Press_Line\1\line.txt for "1", independently of the code that builds it.
  auto location = [&](const std::string& number) {
    return std::string(FolderShare::PREFIX) + "Press_Line\\" + number + "\\line.txt";
  };
  // Reads the bytes behind the path the manager answers with, so a correct path to the wrong copy
  // would still fail.
  auto opened = [&](const std::string& project_id, const std::string& version_id, const std::string& path) {
    return read_file(manager->resolve_project_open_path(project_id, version_id, path)["path"].get<std::string>());
  };
  EXPECT_EQ(opened(PROJECT, "", location("1")), "content of " + url_of("v1"));
  EXPECT_EQ(opened(PROJECT, "", location("2")), "content of " + url_of("v2"));
  EXPECT_EQ(opened(PROJECT, "v1", location("1")), "content of " + url_of("v1"));
  EXPECT_EQ(share->copies, 2) << "the second open of v1 uses its copy";

  // Records p1's file of v3 a second time, for another project. From here on location 3 has two
  // owners, which the last refused case relies on.
  manager->project_database()->save_version("p2", make_version("w3", "3", "t", "line.txt"), location("3"));
  struct Refused {
    std::string project_id, version_id, path, error;
  };
  // The rows fail for different reasons: a path on another share, a file of v1 opened as v2, a
  // file recorded for p1 opened for p2, a file nobody recorded, and a file with two records. The
  // last is refused although p1 and v3 do match one of them.
  const std::vector<Refused> refused = {
      {PROJECT, "", "\\\\other\\share\\Press_Line\\1\\line.txt",
       "SMB location does not belong to this configured share"},
      {PROJECT, "v2", location("1"), "Not a stored file of version v2: " + location("1")},
      {"p2", "", location("1"), "Not a stored file of project p2: " + location("1")},
      {PROJECT, "", location("9"), "Not a stored file of project p1: " + location("9")},
      {PROJECT, "v3", location("3"),
       "Stored file " + location("3") +
           " is recorded for more than one version; sync the projects again so that each version has a file of its "
           "own"},
  };
  for (const auto& test : refused) {
    SCOPED_TRACE(test.path);
    EXPECT_EQ(error_of([&] { manager->resolve_project_open_path(test.project_id, test.version_id, test.path); }),
              test.error);
  }
  // Still two after five refusals, so each one came before any file was copied from the share.
  EXPECT_EQ(share->copies, 2);
}

}  // namespace
}  // namespace vyn_sync
