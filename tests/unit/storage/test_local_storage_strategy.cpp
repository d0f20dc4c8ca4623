/*
 * Checks the storage that keeps project versions in a local folder, together with the naming rules
 * for its paths and the defaults of the StorageStrategy base class. The naming rules are plain
 * functions tested with tables of input and expected result. The storage itself is mostly tested
 * through LocalStorageTest, which gives each test a fresh temporary folder with the base in
 * "store", so that files beside it can play the part of paths outside the storage. Tests that need
 * links are skipped where links cannot be made.
 */
#include "vyn_sync/storage/local_storage_strategy.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/env_guard.hpp"
#include "support/file_helpers.hpp"
#include "support/file_links.hpp"
#include "support/storage_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "vyn_sync/platform/default_layout.hpp"

namespace vyn_sync {
namespace {

namespace fs = std::filesystem;
using test_support::project_named;
using test_support::read_file;
using test_support::TempDir;
using test_support::version_of;
using test_support::write_file;

// The settings check passes "~/versions" as the home's folder: the storage
// must write exactly there, not into a folder named "~" below the current one.
TEST(LocalStorage, TildeStandsForTheHomeFolderAsInTheSettingsCheck) {
  TempDir home;
  // The home folder comes from a different variable on Windows, so the guard sets the one that
  // counts. It has to be in place before the first path is expanded.
  test_support::EnvGuard guard(platform::is_windows() ? "USERPROFILE" : "HOME", home.path().string());
  EXPECT_EQ(expand_local_path(" ~/versions "), home / "versions");
  EXPECT_EQ(expand_local_path("~"), home.path());
  // The tilde counts just at the start and just when it stands alone or a slash follows;
  // elsewhere, as in "~other/x", it is an ordinary character.
  EXPECT_EQ(expand_local_path("/data/~x"), "/data/~x");
  EXPECT_EQ(expand_local_path("~other/x"), "~other/x");

  LocalStorageStrategy storage("~/versions");
  EXPECT_EQ(storage.base_path(), home / "versions");
  auto location = storage.save_version_file(project_named("Press"), version_of("1", "a.zip"), "bytes");
  EXPECT_EQ(fs::path(location), home / "versions" / "Press" / "1" / "a.zip");
  EXPECT_TRUE(storage.owns_location(location));
}

TEST(SanitizeStoragePart, MakesOneSafeSegment) {
  struct Case {
    std::string value;
    std::string expected;
  };
  // Blanks at the ends go before characters are replaced, or the lone tab would become "_" and not
  // the fallback. Then each forbidden or control character turns into one underscore, and dots and
  // blanks at the ends are cut: " .Plant: A/B? ." becomes "Plant_ A_B_". Bytes of UTF-8 letters
  // are kept. The control character case is split into several literals because "\x01b" would be
  // read as one escape.
  const std::vector<Case> cases = {
      {" .Plant: A/B? .", "Plant_ A_B_"},
      {"...", "fallback"},
      {"", "fallback"},
      {"  \t ", "fallback"},
      {"a\tb", "a_b"},
      {"<>:\"\\|?*/", "_________"},
      {"a\x01"
       "b\x1f"
       "c",
       "a_b_c"},
      {"Pr\xc3\xa9sse", "Pr\xc3\xa9sse"},
      {". hidden .", "hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_storage_part(c.value, "fallback"), c.expected) << c.value;
}

TEST(StorageLayout, BuildsThreeLevelsWithTheExtensionRule) {
  struct Case {
    ProjectData project;
    ProjectVersion version;
    std::string expected;
  };
  // An extension is added just when the cleaned file name has none, so "Line2.zap17" stays as it
  // is, while "release." loses its dot and becomes "release.zap17". Slashes, dots and blanks are
  // dropped from the extension, so " /.z\ip " gives "zip" and " / " gives nothing. An empty
  // project name falls back to the id and then to "unknown_project", an empty number to the id and
  // then to "unknown_version". In the rows without a file name, the file is named like its version
  // folder.
  const std::vector<Case> cases = {
      {project_named("Press Line"), version_of("3", "Line2.zap17", "zap"), "Press Line/3/Line2.zap17"},
      {project_named("Press Line"), version_of("3", "backup", "zip"), "Press Line/3/backup.zip"},
      {project_named("Press Line"), version_of("", "", ".zap", "ab12"), "Press Line/ab12/ab12.zap"},
      {project_named("P"), version_of("1", "release.", ".zap17"), "P/1/release.zap17"},
      {project_named("P"), version_of("1", ".project", "zap"), "P/1/project.zap"},
      {project_named("P"), version_of("1", "f", " /.z\\ip "), "P/1/f.zip"},
      {project_named("P"), version_of("1", "f", " / "), "P/1/f"},
      {project_named("", "pid"), version_of("", "", "", ""), "pid/unknown_version/unknown_version"},
      {project_named("", ""), version_of("9", "", "", ""), "unknown_project/9/9"},
      {project_named("A/B"), version_of("1", "x:y?.bin"), "A_B/1/x_y_.bin"},
  };
  for (const auto& c : cases) {
    StorageLayoutParts parts = storage_layout_parts(c.project, c.version);
    EXPECT_EQ(parts.project_folder + "/" + parts.version_folder + "/" + parts.file_name, c.expected);
  }
}

class LocalStorageTest : public ::testing::Test {
 protected:
  // The order of these members matters: base is built from temp, and storage from base, so moving
  // one up would use another before it is set.
  TempDir temp;
  fs::path base = temp / "store";
  LocalStorageStrategy storage{base};
  ProjectData project = project_named("Press Line");
  ProjectVersion version = version_of("3", "Line2.zap17");
};

TEST_F(LocalStorageTest, ConstructionCreatesTheBaseFolderOrFails) {
  EXPECT_TRUE(fs::is_directory(base));
  LocalStorageStrategy nested(temp / "a" / "b" / "c");
  EXPECT_TRUE(fs::is_directory(temp / "a" / "b" / "c"));
  LocalStorageStrategy again(base);  // an existing folder is fine
  write_file(temp / "plain", "x");
  // A plain file in the folder's place fails at construction, before a caller can hand over a
  // version.
  EXPECT_THROW(LocalStorageStrategy(temp / "plain"), fs::filesystem_error);
}

TEST_F(LocalStorageTest, LocationKeepsTheBaseFolderAsConfigured) {
  // The ".." has to survive in the location: it is built from the configured path as written, and
  // resolving paths is left to the ownership check.
  LocalStorageStrategy relative_looking(temp / "x" / ".." / "store");
  EXPECT_EQ(relative_looking.get_version_location(project, version),
            (temp / "x" / ".." / "store" / "Press Line" / "3" / "Line2.zap17").string());
}

TEST_F(LocalStorageTest, StreamWritesNonEmptyChunksInOrderAndReplacesAnOldFile) {
  std::string location = storage.get_version_location(project, version);
  fs::create_directories(fs::path(location).parent_path());
  // Longer than the new content, so that writing over it without cutting it off would leave a
  // visible tail behind "abcde".
  write_file(location, "old content that is longer");

  // The empty chunk in the middle must not be taken for the end of the stream; just an empty
  // optional ends it.
  std::vector<std::string> chunks = {"ab", "", "cd", "e"};
  size_t index = 0;
  FunctionChunkSource stream([&]() -> std::optional<std::string> {
    if (index == chunks.size()) return std::nullopt;
    return chunks[index++];
  });
  EXPECT_EQ(storage.save_version_stream(project, version, stream), location);
  EXPECT_EQ(read_file(location), "abcde");

  // The folder for version 4 does not exist yet, so the save has to create it.
  EXPECT_EQ(storage.save_version_file(project, version_of("4", "b.bin"), "bytes"),
            (base / "Press Line" / "4" / "b.bin").string());
  EXPECT_EQ(read_file(base / "Press Line" / "4" / "b.bin"), "bytes");
}

// While a version is written, and after its stream broke off half-way, the
// location holds the previous whole file (or nothing), never a part.
TEST_F(LocalStorageTest, AStreamThatBreaksOffLeavesThePreviousWholeFile) {
  const fs::path location = storage.get_version_location(project, version);
  // The round without a file comes first, since the second one puts a file there that has to
  // survive.
  for (bool file_was_there : {false, true}) {
    SCOPED_TRACE(file_was_there ? "file was there" : "no file before");
    if (file_was_there) write_file(location, "previous");
    std::optional<std::string> seen_half_way;
    // The callback reads the final location while the save is still running, which would reveal
    // data being written straight into it.
    test_support::BreakingChunkSource stream(2, 1000, "connection reset", [&] {
      seen_half_way = fs::exists(location) ? std::optional(read_file(location)) : std::nullopt;
    });
    try {
      storage.save_version_stream(project, version, stream);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "connection reset");
    }
    const auto expected = file_was_there ? std::optional<std::string>("previous") : std::nullopt;
    EXPECT_EQ(seen_half_way, expected);
    EXPECT_EQ(fs::exists(location) ? std::optional(read_file(location)) : std::nullopt, expected);
    // Lists the whole version folder, because a leftover under another name would not show at the
    // final location.
    const auto left = test_support::entry_names(location.parent_path());
    EXPECT_EQ(left, file_was_there ? std::vector<std::string>{"Line2.zap17"} : std::vector<std::string>{})
        << "no partial file stays";
  }
}

TEST_F(LocalStorageTest, WriteErrorPassesOnAndLeavesNoFile) {
  // The version folder's place is taken by a file, so the folder cannot be made.
  fs::create_directories(base / "Press Line");
  write_file(base / "Press Line" / "3", "blocking file");
  EXPECT_THROW(storage.save_version_file(project, version, "data"), fs::filesystem_error);

  // The file's place is taken by a folder, so it cannot be opened.
  fs::create_directories(base / "Press Line" / "5" / "Line2.zap17");
  // Just the failure itself is fixed here, not its type, unlike the blocked version folder above.
  EXPECT_ANY_THROW(storage.save_version_file(project, version_of("5", "Line2.zap17"), "data"));
  EXPECT_TRUE(fs::is_directory(base / "Press Line" / "5" / "Line2.zap17"));
}

// Records the chunks the default `save_version_from_local_path` hands over.
class RecordingStorage : public StorageStrategy {
 public:
  // The sizes show how the file was cut up, the joined text shows that no byte was lost or moved.
  std::vector<size_t> chunk_sizes;
  std::string joined;

  std::string save_version_file(const ProjectData&, const ProjectVersion&, std::string) override { return ""; }
  // Reads until the source is empty, as a real storage would, and returns a fixed word by which
  // the test can tell that the result is passed through.
  std::string save_version_stream(const ProjectData&, const ProjectVersion&, ChunkSource& content) override {
    while (auto chunk = content.next()) {
      chunk_sizes.push_back(chunk->size());
      joined += *chunk;
    }
    return "recorded";
  }
  std::string get_version_location(const ProjectData&, const ProjectVersion&) const override { return ""; }
  // Ownership, existence checks and copying are not overridden, so the test below sees the answers
  // of the base class.
  bool delete_version_location(const std::string&) override { return true; }
};

TEST(StorageStrategyDefaults, LocalPathIsStreamedInMebibyteChunks) {
  TempDir temp;
  // Two full chunks and half a mebibyte, so the last chunk has to be short and no empty one may
  // follow it.
  std::string content(2 * CHUNK_SIZE + 512 * 1024, '\0');
  // A pattern of 251 bytes does not line up with the chunk size, so chunks in the wrong order
  // would change the joined text.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  write_file(temp / "big.bin", content);

  RecordingStorage storage;
  EXPECT_EQ(storage.save_version_from_local_path(ProjectData{}, ProjectVersion{}, temp / "big.bin"), "recorded");
  EXPECT_EQ(storage.chunk_sizes, (std::vector<size_t>{CHUNK_SIZE, CHUNK_SIZE, 512 * 1024}));
  EXPECT_EQ(storage.joined, content);

  // A storage that overrides none of this owns nothing and finds nothing, so each strategy has to
  // opt in.
  EXPECT_FALSE(storage.owns_location("anything"));
  EXPECT_FALSE(storage.location_exists("anything"));
  EXPECT_FALSE(storage.offers_materialize_version_location());
  EXPECT_THROW(storage.save_version_from_local_path(ProjectData{}, ProjectVersion{}, temp / "missing"),
               fs::filesystem_error);
}

TEST_F(LocalStorageTest, OwnershipFollowsResolvedPaths) {
  fs::create_directories(temp / "outside");
  try {
    // One link leads from the base to the outside, the other from the outside into the base, so
    // that the text of a path and the place it leads to disagree in both directions.
    test_support::make_folder_link(temp / "outside", base / "link-out");
    test_support::make_folder_link(base, temp / "link-in");
  } catch (const test_support::LinksUnsupported& unsupported) {
    GTEST_SKIP() << unsupported.what();
  }
  // Begins with the same text as "store", so a plain prefix comparison would wrongly count it as
  // inside the base.
  fs::create_directories(temp / "store2");

  struct Case {
    std::string location;
    bool owned;
  };
  // The target need not exist, and the base folder itself counts as owned. Links and ".." are
  // resolved before the comparison: "link-out/f" lies below the base by its text but is refused,
  // while "link-in/f" is accepted.
  const std::vector<Case> cases = {
      {"", false},
      {"   ", false},
      {"\\\\files\\projects\\sync\\a.zap", false},
      {base.string(), true},
      {base.string() + "/", true},
      {"  " + (base / "P" / "1" / "f.zip").string() + "  ", true},
      {(base / "not" / "yet" / "there").string(), true},
      {(temp / "outside" / "f").string(), false},
      {(base / ".." / "outside" / "f").string(), false},
      {(temp / "store2" / "f").string(), false},
      {(base / "link-out" / "f").string(), false},
      {(temp / "link-in" / "f").string(), true},
  };
  for (const auto& c : cases) EXPECT_EQ(storage.owns_location(c.location), c.owned) << c.location;
}

TEST_F(LocalStorageTest, ManyLocationsAtOnceGetTheAnswersOfOneByOne) {
  std::string saved = storage.save_version_file(project, version, "x");
  write_file(base / "P" / "2" / "b.zip", "x");
  write_file(temp / "outside" / "f.zip", "x");
  try {
    test_support::make_folder_link(temp / "outside", base / "link-out");
    test_support::make_folder_link(base, temp / "link-in");
    // Links to single files matter as well as links to folders: a file found inside an owned
    // folder can still lead out of the base.
    test_support::make_file_link(temp / "outside" / "f.zip", base / "P" / "file-link-out.zip");
    test_support::make_file_link(base / "P" / "2" / "b.zip", base / "P" / "file-link-in.zip");
  } catch (const test_support::LinksUnsupported& unsupported) {
    GTEST_SKIP() << unsupported.what();
  }
  fs::create_directories(base / "P" / "folder.zip");
  // The paths vary in shape because a check of many locations must not take shortcuts that a
  // single one would not. A doubled slash between folders does no harm, but a slash after the file
  // name, or a further part below a file, makes the location missing. So does a folder, even one
  // named like a file.
  const std::vector<std::pair<std::string, bool>> cases = {
      {saved, true},
      {"  " + (base / "P" / "2" / "b.zip").string() + " ", true},
      {(temp / "link-in" / "P" / "2" / "b.zip").string(), true},
      {(base / "P" / "file-link-in.zip").string(), true},
      {(base / "P" / "2" / ".." / "2" / "b.zip").string(), true},
      {(base / "link-out" / "f.zip").string(), false},
      {(base / "P" / "file-link-out.zip").string(), false},
      {(temp / "outside" / "f.zip").string(), false},
      {(base / ".." / "outside" / "f.zip").string(), false},
      {(base / "P" / "folder.zip").string(), false},
      {(base / "P" / "missing.zip").string(), false},
      {(base / "missing" / "2" / "b.zip").string(), false},
      {(base / "P" / "2" / "b.zip" / "x").string(), false},
      {(base / "P").string() + "//2/b.zip", true},
      {(base / "P" / "2" / "b.zip").string() + "/", false},
      {"\\\\files\\share\\b.zip", false},
      {"", false},
  };
  std::vector<std::string> locations;
  for (const auto& [location, exists] : cases) locations.push_back(location);
  auto answers = storage.locations_exist(locations);
  // Every file here holds one byte: the same look tells a file of the
  // recorded size from one cut short or grown, whatever the path's shape.
  std::vector<ExpectedFile> as_recorded, other_size;
  // Each location is asked about twice, with the right size of 1 and a wrong size of 2, so the
  // same path has to give two different answers if the file is there.
  for (const auto& location : locations) {
    as_recorded.push_back({location, 1});
    other_size.push_back({location, 2});
  }
  auto whole = storage.stored_file_states(as_recorded);
  auto changed = storage.stored_file_states(other_size);
  // Stops the test when the number of answers is wrong, since the loop below uses the case number
  // as index into them.
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(answers[i], cases[i].second) << cases[i].first;
    EXPECT_EQ(storage.location_exists(cases[i].first), cases[i].second) << cases[i].first;
    EXPECT_EQ(whole[i], cases[i].second ? StoredFileState::whole : StoredFileState::missing) << cases[i].first;
    // A wrong size is reported just for files that would count as existing; for the other
    // locations "missing" wins whatever size was recorded.
    EXPECT_EQ(changed[i], cases[i].second ? StoredFileState::wrong_size : StoredFileState::missing) << cases[i].first;
  }
}

TEST_F(LocalStorageTest, LocationExistsOnlyForOwnedRegularFiles) {
  std::string saved = storage.save_version_file(project, version, "x");
  write_file(temp / "outside.zap", "x");
  EXPECT_TRUE(storage.location_exists(saved));
  EXPECT_FALSE(storage.location_exists((base / "Press Line").string()));
  EXPECT_FALSE(storage.location_exists((base / "missing.zap").string()));
  // The file exists and is a regular one, so the answer false comes from ownership alone.
  EXPECT_FALSE(storage.location_exists((temp / "outside.zap").string()));
}

TEST_F(LocalStorageTest, DeletionReportsWhetherTheFileIsGoneAndNeverThrows) {
  std::string saved = storage.save_version_file(project, version, "x");
  EXPECT_TRUE(storage.delete_version_location(saved));
  EXPECT_FALSE(fs::exists(saved));
  EXPECT_TRUE(fs::is_directory(fs::path(saved).parent_path()));  // pruning is the caller's
  // True means that the file is no longer there, not that this call removed it, so deleting twice
  // is harmless.
  EXPECT_TRUE(storage.delete_version_location(saved));           // already gone

  write_file(temp / "elsewhere.zap", "x");  // ownership is not tested
  // The delete reaches outside the base folder, so a caller that must stay inside it has to ask
  // owns_location first.
  EXPECT_TRUE(storage.delete_version_location((temp / "elsewhere.zap").string()));
  EXPECT_FALSE(fs::exists(temp / "elsewhere.zap"));

  fs::create_directories(base / "folder" / "inner");
  // A folder is reported as false, without an exception, and its content stays.
  EXPECT_FALSE(storage.delete_version_location((base / "folder").string()));
  EXPECT_TRUE(fs::is_directory(base / "folder" / "inner"));
}

TEST(LocalStorageLog, NamesSavedLocationsAndFailedDeletes) {
  TempDir temp;
  LoggingManager log("storage_test_log", temp / "logs", LogLevel::debug, 100, 5, /*encrypted=*/false);
  // The logger carries the same name as the manager above, which is how its records reach that log
  // file.
  LocalStorageStrategy storage(temp / "store", Logger("storage_test_log"));
  std::string saved = storage.save_version_file(project_named("P"), version_of("1", "f.bin"), "x");
  // The folder is empty, so a plain remove would succeed; the failure record expected below shows
  // that a folder is refused for being one.
  fs::create_directories(temp / "store" / "dir");
  storage.delete_version_location((temp / "store" / "dir").string());
  std::string log_path = log.get_log_file_path();
  // Closed before reading, so the records are in the file; the path has to be asked for before
  // that.
  log.close();
  std::string text = read_file(log_path);
  EXPECT_NE(text.find("Saved project version locally to " + saved), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to delete old version file: " + (temp / "store" / "dir").string()), std::string::npos)
      << text;
}

}  // namespace
}  // namespace vyn_sync
