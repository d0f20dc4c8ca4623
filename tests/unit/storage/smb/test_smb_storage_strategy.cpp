/*
 * Checks the storage that keeps project versions on an SMB share, first its path and ownership
 * rules without a server, then its saves, copies, checks and deletes against a Samba server. The
 * server tests share the SmbStorageTest fixture: they act through storage_ and look at the outcome
 * on the server's own disk, or put files on that disk and ask the storage about them. What the
 * storage logs is read back through CapturedLog, whose text() closes the log, so it has to follow
 * the calls whose records are wanted.
 */
#include "vyn_sync/storage/smb/smb_storage_strategy.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/file_helpers.hpp"
#include "support/samba_test.hpp"
#include "support/storage_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "vyn_sync/util/errors.hpp"

namespace vyn_sync {
namespace {

namespace fs = std::filesystem;
using test_support::project_named;
using test_support::read_file;
using test_support::SambaTest;
using test_support::TempDir;
using test_support::version_of;
using test_support::write_file;

// The records of one logger name, read back as plain text.
class CapturedLog {
 public:
  // dir_ is declared before manager_, so its path is valid here, and on destruction the manager
  // goes first while its folder still exists. The last argument turns encryption off, which lets
  // text() read the file as it stands.
  CapturedLog()
      : manager_(std::make_unique<LoggingManager>("smb_storage_test", dir_.path(), LogLevel::debug, 100, 5, false)) {}
  Logger logger() const { return Logger("smb_storage_test"); }
  // Asks for the path while the manager is still open, then closes it before reading, so the file
  // is not read while it is still being written.
  std::string text() {
    const auto path = manager_->get_log_file_path();
    manager_->close();
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  TempDir dir_;
  std::unique_ptr<LoggingManager> manager_;
};

// A storage that must never touch the network: its server is a documentation
// address nothing answers on.
SmbStorageStrategy offline_storage(const std::string& base = "\\\\files\\projects\\sync") {
  return SmbStorageStrategy(base, SmbCredentials{"operator", "secret", "CORP"});
}

TEST(SmbStorageLayout, LocationsAreUncPathsBelowTheBaseFolder) {
  // The base is normalised before the parts are joined: outer blanks go, slashes become
  // backslashes and doubled separators collapse, so " //files/projects/sync/deep/ " gives the
  // share "projects" with the folder "sync\deep". A separator inside a project name must not open
  // a new folder, so "A/B\C" becomes the one folder "A_B_C". With number and file name both empty,
  // the id "ab12" names the folder and the file.
  struct Case {
    std::string base;
    ProjectData project;
    ProjectVersion version;
    std::string expected;
  } cases[] = {
      {"\\\\files\\projects\\sync", project_named("Press Line"), version_of("3", "Line2.zap17", "zap"),
       "\\\\files\\projects\\sync\\Press Line\\3\\Line2.zap17"},
      {"\\\\files\\projects", project_named("Press Line"), version_of("3", "Line2.zap17"),
       "\\\\files\\projects\\Press Line\\3\\Line2.zap17"},
      {" //files/projects/sync/deep/ ", project_named("Press Line"), version_of("3", "backup", "zip"),
       "\\\\files\\projects\\sync\\deep\\Press Line\\3\\backup.zip"},
      {"\\\\files\\\\projects\\\\sync\\\\", project_named("Press Line"), version_of("", "", ".zap", "ab12"),
       "\\\\files\\projects\\sync\\Press Line\\ab12\\ab12.zap"},
      {"\\\\files\\projects", project_named("A/B\\C"), version_of("1", "x:y?.bin"),
       "\\\\files\\projects\\A_B_C\\1\\x_y_.bin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(offline_storage(c.base).get_version_location(c.project, c.version), c.expected) << c.base;
  }
}

TEST(SmbStorageLayout, ConstructionParsesTheBaseAndConnectsNowhere) {
  // The address is reserved for documentation, so a constructor that tried to connect would run
  // into an error or a timeout instead of returning at once.
  auto storage = SmbStorageStrategy("  \\\\192.0.2.1\\projects\\sync  ", SmbCredentials{});
  EXPECT_EQ(storage.base_unc_path(), "\\\\192.0.2.1\\projects\\sync");
  EXPECT_EQ(storage.location(), (SmbLocation{"192.0.2.1", "projects", "sync"}));
  EXPECT_TRUE(storage.offers_materialize_version_location());
  // A drive path and a server without a share both lack a part that the location needs, so they
  // fail at construction and not at the first save.
  EXPECT_THROW(SmbStorageStrategy("C:\\data", SmbCredentials{}), InvalidArgument);
  EXPECT_THROW(SmbStorageStrategy("\\\\files", SmbCredentials{}), InvalidArgument);
}

// Ownership is decided from the text alone. Server and share are compared without regard to letter
// case, and something must follow the share, so a bare share is refused even with extra
// backslashes behind it. Names are not resolved: an address or a longer domain name counts as a
// different server.
TEST(SmbStorageOwnership, AnyFileOnTheConfiguredShareBelongs) {
  const auto storage = offline_storage();
  struct Case {
    std::string location;
    bool owned;
  } cases[] = {
      {"\\\\files\\projects\\sync\\Press Line\\3\\Line2.zap17", true},
      {"\\\\FILES\\Projects\\sync\\Press Line\\3\\Line2.zap17", true},
      {"//files/projects/elsewhere/x.zap", true},  // the base folder is not compared
      {"\\\\10.0.0.5\\projects\\sync\\x.zap", false},
      {"\\\\files.corp.example\\projects\\sync\\x.zap", false},
      {"\\\\files\\other\\sync\\x.zap", false},
      {"\\\\files\\projects", false},
      {"\\\\files\\projects\\\\", false},
      {"C:\\versions\\Press Line\\3\\Line2.zap17", false},
      {"/var/lib/sync-client/versions/Press Line/3/Line2.zap17", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(storage.owns_location(c.location), c.owned) << c.location;
}

TEST(SmbStorageOwnership, LocationsOfOtherSharesAreRefusedWithoutNetwork) {
  CapturedLog log;
  SmbStorageStrategy storage("\\\\192.0.2.1\\projects", SmbCredentials{}, log.logger());
  TempDir local;
  // Written as try and catch, unlike the check after it, because the exact message is compared
  // too.
  try {
    storage.materialize_version_location("\\\\192.0.2.1\\other\\a.zap", local / "a.zap");
    ADD_FAILURE() << "materialised a file of another share";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "SMB location does not belong to this configured share");
  }
  EXPECT_THROW(storage.materialize_version_location("\\\\192.0.2.1\\projects", local / "a.zap"), std::runtime_error);
  EXPECT_FALSE(storage.location_exists("\\\\192.0.2.2\\projects\\a.zap"));
  // Both deletes return false, but just the one that names a file leaves a failure record; the log
  // checks below tell them apart.
  EXPECT_FALSE(storage.delete_version_location("\\\\192.0.2.1\\projects"));
  EXPECT_FALSE(storage.delete_version_location("\\\\192.0.2.2\\projects\\a.zap"));
  const auto text = log.text();
  EXPECT_NE(text.find("Failed to delete old SMB version file: \\\\192.0.2.2\\projects\\a.zap"), std::string::npos);
  // The newline pins the match to the bare share, since the record of a longer location on that
  // share would begin with the same text.
  EXPECT_EQ(text.find("Failed to delete old SMB version file: \\\\192.0.2.1\\projects\n"), std::string::npos)
      << "a location without a file path is no failure";
  // The refusal has to come before the local target is created, or a caller could take an empty
  // file for a copied version.
  EXPECT_FALSE(fs::exists(local / "a.zap"));
}

class SmbStorageTest : public SambaTest {
 protected:
  void SetUp() override {
    SambaTest::SetUp();
    // A skip raised in the parent's SetUp leaves just that function, so it has to be asked for
    // here; otherwise the next line would go on to use a server that may not be running.
    if (IsSkipped()) return;
    storage_ = std::make_unique<SmbStorageStrategy>(base(), credentials(), log_.logger(), server().port());
  }

  // base() and on_disk() name the same folder from two sides: as a UNC path for the storage, and
  // as a path on the server's disk for the checks.
  std::string base() const { return server().unc("vyn", test_folder()); }
  fs::path on_disk(const std::string& path) const { return server().share_dir() / test_folder() / path; }

  // Declared before storage_, so it is destroyed after the storage that logs to it.
  CapturedLog log_;
  std::unique_ptr<SmbStorageStrategy> storage_;
};

TEST_F(SmbStorageTest, StoresFindsCopiesAndDeletesVersions) {
  const auto project = project_named("Press Line");
  const auto version = version_of("3", "Line2.zap17");
  const auto location = storage_->save_version_file(project, version, "version bytes");
  EXPECT_EQ(location, base() + "\\Press Line\\3\\Line2.zap17");
  EXPECT_EQ(read_file(on_disk("Press Line/3/Line2.zap17")), "version bytes");
  EXPECT_TRUE(storage_->owns_location(location));
  EXPECT_TRUE(storage_->location_exists(location));
  // A folder is not a stored version, even though the path exists on the share.
  EXPECT_FALSE(storage_->location_exists(base() + "\\Press Line\\3"));
  EXPECT_FALSE(storage_->location_exists(base() + "\\Press Line\\3\\missing.zap17"));

  TempDir local;
  // The "cache" folder does not exist yet, so the copy has to create the parents of its target.
  // The return value is the local path, not the share location.
  EXPECT_EQ(storage_->materialize_version_location(location, local / "cache" / "Line2.zap17"),
            (local / "cache" / "Line2.zap17").string());
  EXPECT_EQ(read_file(local / "cache" / "Line2.zap17"), "version bytes");

  EXPECT_TRUE(storage_->delete_version_location(location));
  EXPECT_FALSE(fs::exists(on_disk("Press Line/3/Line2.zap17")));
  EXPECT_TRUE(fs::is_directory(on_disk("Press Line/3"))) << "emptied folders stay";
  EXPECT_FALSE(storage_->location_exists(location));
  // A second delete reports false and is logged as a failure, unlike the local storage, which
  // returns true for a file that is already gone.
  EXPECT_FALSE(storage_->delete_version_location(location)) << "already gone";

  const auto text = log_.text();
  EXPECT_NE(text.find("Saved project version to SMB storage at " + location), std::string::npos);
  EXPECT_NE(text.find("Failed to delete old SMB version file: " + location), std::string::npos);
  // The connection needs the password, and this log records at debug level, so a leak in any of
  // the calls above would show up here.
  EXPECT_EQ(text.find(server().password()), std::string::npos);
}

TEST_F(SmbStorageTest, StreamsALocalFileInChunks) {
  TempDir local;
  // This makes 3145745 bytes: three full chunks of one mebibyte and a short last one of 17 bytes.
  std::string content(3 * 1048576 + 17, '\0');
  // The pattern repeats every 251 bytes, which does not divide a mebibyte, so chunks do not start
  // alike: byte 0 is 0 and byte 1048576 is 101. Swapped or repeated chunks would therefore change
  // the content.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
  write_file(local / "upload.bin", content);
  const auto location =
      storage_->save_version_from_local_path(project_named("P"), version_of("1", "big", "bin"), local / "upload.bin");
  EXPECT_EQ(location, base() + "\\P\\1\\big.bin");
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
  EXPECT_TRUE(read_file(on_disk("P/1/big.bin")) == content);
}

// While a version is written, and after its stream broke off half-way, the
// share holds the previous whole file (or nothing), never a part.
TEST_F(SmbStorageTest, AStreamThatBreaksOffLeavesThePreviousWholeFile) {
  const auto project = project_named("P");
  const auto version = version_of("2", "f.bin");
  const auto stored = on_disk("P/2/f.bin");
  // The round without a file has to come first, because the other one saves a file that stays.
  for (bool file_was_there : {false, true}) {
    SCOPED_TRACE(file_was_there ? "file was there" : "no file before");
    if (file_was_there) storage_->save_version_file(project, version, "previous");
    std::optional<std::string> seen_half_way;
    // The callback looks at the stored path on the server's disk while the save is still under
    // way. An empty optional stands for no file, which keeps that case apart from a file of zero
    // bytes.
    test_support::BreakingChunkSource failing(2, 1048576, "download interrupted", [&] {
      seen_half_way = fs::exists(stored) ? std::optional(read_file(stored)) : std::nullopt;
    });
    try {
      storage_->save_version_stream(project, version, failing);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      // The source's own message has to reach the caller unchanged, not replaced by an error from
      // the clean-up.
      EXPECT_STREQ(error.what(), "download interrupted");
    }
    // Both good chunks were taken, so the break came after data had been sent and not before the
    // first write.
    EXPECT_EQ(failing.sent(), 2);
    const auto expected = file_was_there ? std::optional<std::string>("previous") : std::nullopt;
    EXPECT_EQ(seen_half_way, expected);
    EXPECT_EQ(fs::exists(stored) ? std::optional(read_file(stored)) : std::nullopt, expected);
    EXPECT_EQ(test_support::entry_names(stored.parent_path()),
              file_was_there ? std::vector<std::string>{"f.bin"} : std::vector<std::string>{})
        << "no partial file stays";
  }
}

TEST_F(SmbStorageTest, AFolderInTheWayStaysAndNoPartialFileIsLeft) {
  // A folder that is not empty holds the target name, so the finished file cannot take its place.
  fs::create_directories(on_disk("P/4/f.bin/inside"));
  EXPECT_THROW(storage_->save_version_file(project_named("P"), version_of("4", "f.bin"), "x"), SmbError);
  EXPECT_TRUE(fs::is_directory(on_disk("P/4/f.bin/inside")));
  // The one entry is the blocking folder itself; a partial file left behind would show up as a
  // second name.
  EXPECT_EQ(test_support::entry_names(on_disk("P/4")), std::vector<std::string>{"f.bin"});
}

TEST_F(SmbStorageTest, APartialFileThatCannotBeRemovedIsLogged) {
  storage_->save_version_file(project_named("P"), version_of("5", "other.bin"), "x");  // the server's folder
  // The server's user may no longer change the folder once the stream broke.
  test_support::BreakingChunkSource failing(1, 1000, "download interrupted", [&] {
    // Removing an entry needs write permission on its folder, so the clean-up after the break
    // fails while the partial file is already there.
    fs::permissions(on_disk("P/5"), fs::perms::owner_write, fs::perm_options::remove);
  });
  EXPECT_THROW(storage_->save_version_stream(project_named("P"), version_of("5", "f.bin"), failing),
               std::runtime_error);
  // Given back so that the folder and the leftover in it can be removed after the test.
  fs::permissions(on_disk("P/5"), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_NE(log_.text().find("Failed to clean partial SMB file"), std::string::npos);
  // The leftover lies under another name, so even a failed clean-up does not make a part look like
  // a stored version.
  EXPECT_FALSE(fs::exists(on_disk("P/5/f.bin")));
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // Moves on by one character after each match, so overlapping matches count as well: "aa" is
  // found twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A cycle asks for every stored version of a project at once: one session
// answers them all, with the answers one-by-one checks would give.
TEST_F(SmbStorageTest, ManyLocationsAreCheckedOverOneConnection) {
  std::vector<std::string> locations;
  std::vector<bool> expected;
  for (int number = 1; number <= 40; ++number) {
    // Every fourth number is left out, which gives 30 stored and 10 missing versions, mixed so
    // that answers in the wrong order would be noticed.
    const bool stored = number % 4 != 0;
    const auto path = "P/" + std::to_string(number) + "/f.bin";
    // Written straight to the server's disk, not saved through the storage, so that the check
    // below is what opens the connection being counted.
    if (stored) write_file(on_disk(path), "version " + std::to_string(number));
    locations.push_back(
        storage_->get_version_location(project_named("P"), version_of(std::to_string(number), "f.bin")));
    expected.push_back(stored);
  }
  fs::create_directories(on_disk("P/folder"));
  // A folder, another share's file, a local path and nothing are never there.
  for (const auto& location : {base() + "\\P\\folder", std::string("\\\\192.0.2.1\\other\\P\\1\\f.bin"),
                               std::string("/var/lib/P/1/f.bin"), std::string()}) {
    locations.push_back(location);
    expected.push_back(false);
  }
  // The answers come back in the order asked, one for each of the 44 locations, and the ones that
  // do not belong here do not spoil the rest.
  EXPECT_EQ(storage_->locations_exist(locations), expected);
  EXPECT_EQ(count_of(log_.text(), "Connected to SMB share"), 1u);
}

// A stored file cut short or grown on the share is told apart from a whole
// one by the same one look per file.
TEST_F(SmbStorageTest, StoredFileStatesCompareEachSizeWithTheRecordedOne) {
  write_file(on_disk("P/1/f.bin"), "123456");
  fs::create_directories(on_disk("P/folder"));
  auto at = [&](const std::string& number) {
    return storage_->get_version_location(project_named("P"), version_of(number, "f.bin"));
  };
  // The stored file holds six bytes, so a recorded 10 means cut short and 3 means grown. A
  // recorded size of 0 accepts a file of any size, but still not a folder or a missing file.
  const std::vector<ExpectedFile> files = {
      {at("1"), 6},
      {at("1"), 10},
      {at("1"), 3},
      {at("1"), 0},
      {at("2"), 6},
      {base() + "\\P\\folder", 0},
      {"\\\\192.0.2.1\\other\\P\\1\\f.bin", 6},
  };
  using State = StoredFileState;
  EXPECT_EQ(storage_->stored_file_states(files),
            (std::vector<State>{State::whole, State::wrong_size, State::wrong_size, State::whole, State::missing,
                                State::missing, State::missing}));
  EXPECT_EQ(count_of(log_.text(), "Connected to SMB share"), 1u);
}

TEST_F(SmbStorageTest, ServerNameAndShareInOtherLetterCaseNameTheSameFiles) {
  SmbStorageStrategy storage("\\\\localhost\\vyn\\" + test_folder(), credentials(), log_.logger(), server().port());
  const auto location = storage.save_version_file(project_named("P"), version_of("1", "f.bin"), "x");
  std::string shouted = location;
  // Changes just the server and share at the front; the folders and the file name behind them keep
  // their letter case.
  shouted.replace(0, std::string("\\\\localhost\\vyn").size(), "\\\\LOCALHOST\\VYN");
  EXPECT_TRUE(storage.owns_location(shouted));
  EXPECT_TRUE(storage.location_exists(shouted));
  EXPECT_FALSE(storage.owns_location(server().unc("vyn", test_folder() + "\\P\\1\\f.bin")))
      << "the same share through its address is another location";
}

TEST_F(SmbStorageTest, UnreachableOrRefusingServersMakeVersionsUnavailable) {
  // Saved over a working connection first, so the file is really there and the negative answers
  // below come from the connection alone.
  const auto location = storage_->save_version_file(project_named("P"), version_of("1", "f.bin"), "x");
  SmbStorageStrategy wrong_password(base(), SmbCredentials{server().user(), "wrong", ""}, log_.logger(),
                                    server().port());
  SmbStorageStrategy unreachable(base(), credentials(), log_.logger(),
                                 static_cast<std::uint16_t>(test_support::SambaServer::free_port()));
  // Checks and deletes turn a failed connection into "not there" or false, while a save throws,
  // since a version that was not stored must not go unnoticed. A caller must therefore not take
  // "missing" as proof that the file is gone. Ownership needs no connection and stays true.
  for (auto* storage : {&wrong_password, &unreachable}) {
    EXPECT_TRUE(storage->owns_location(location));
    EXPECT_FALSE(storage->location_exists(location));
    EXPECT_EQ(storage->locations_exist({location, location}), std::vector<bool>({false, false}));
    EXPECT_EQ(storage->stored_file_states({{location, 1}}), std::vector<StoredFileState>{StoredFileState::missing});
    EXPECT_FALSE(storage->delete_version_location(location));
    EXPECT_THROW(storage->save_version_file(project_named("P"), version_of("1", "f.bin"), "y"), SmbError);
  }
  EXPECT_EQ(read_file(on_disk("P/1/f.bin")), "x");
}

}  // namespace
}  // namespace vyn_sync
