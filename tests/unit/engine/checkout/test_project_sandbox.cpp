/*
 * Exercises checkout and check-in of project sandboxes against real files in a temporary folder.
 * Most tests build a source file, folder or archive, pass it through the fixture's checkout, edit
 * the resulting sandbox on disk and then ask the manager for a manifest, a change check, lock
 * files or an upload artifact. The checkout state links these steps: it carries the sandbox path,
 * the open path and the baseline manifest that later calls rely on. Archives are made with libzip
 * and checked with Python's zipfile and unzip, so the writer is not judged only by its own reader.
 * Expected texts, orders, modes and error messages are compared literally, so changing any of them
 * in the engine shows up here.
 */
#include "vyn_sync/engine/checkout/project_sandbox.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <zip.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "support/file_helpers.hpp"
#include "support/temp_dir.hpp"
#include "vyn_sync/crypto/digest.hpp"
#include "vyn_sync/engine/checkout/zip_archive.hpp"
#include "vyn_sync/util/chunk_source.hpp"
#include "vyn_sync/util/errors.hpp"

namespace vyn_sync {
namespace {

namespace fs = std::filesystem;
using test_support::mtime_of;
using test_support::read_file;
using test_support::set_mtime;
using test_support::TempDir;
using test_support::write_file;
using ::testing::ElementsAre;

// The digest of the three bytes "abc". Tests that write "abc" can therefore spell out a whole
// manifest entry, with size 3, instead of computing it with the code under test.
const std::string ABC_SHA256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A name ending in "/" makes a folder entry, and its content is then ignored. With symlink set,
// the content is the link's target text.
struct ZipEntry {
  std::string name;
  std::string content;
  bool symlink = false;
};

// Builds an archive with raw entry names, as a hostile or foreign tool could.
void make_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  // libzip does not create missing folders, so the parent has to exist before the archive is
  // closed.
  fs::create_directories(path.parent_path());
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& entry : entries) {
    // The last argument 0 leaves the buffer with the caller. libzip reads the bytes only at
    // zip_close, so the entries must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    // The name must not be empty, because back() is undefined on an empty string. ZIP_FL_ENC_RAW
    // keeps the name's bytes as given.
    zip_int64_t index = entry.name.back() == '/' ? zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW)
                                                 : zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
    // A successful zip_file_add takes over the source, but zip_dir_add never receives it, so for a
    // folder it has to be freed here.
    if (entry.name.back() == '/') zip_source_free(source);
    ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
    // The upper 16 bits of the external attributes hold the Unix mode. 0120777 is the symbolic
    // link type 0120000 with permissions 0777.
    if (entry.symlink) zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, (0120777u) << 16);
  }
  // A failed ASSERT leaves only this helper, not the calling test, which goes on and fails later
  // for want of the archive.
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// Every path below `root`, as text relative to it.
std::set<std::string> tree_of(const fs::path& root) {
  std::set<std::string> paths;
  // The iterator lists symbolic links but does not descend into linked folders, and it throws when
  // the root is missing.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    paths.insert(entry.path().lexically_relative(root).generic_string());
  return paths;
}

// Runs the command through the shell and collects its standard output; errors are included only if
// the command redirects them. The status is the raw value from pclose, where 0 means a normal exit
// with code 0.
std::string run(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  while (size_t count = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, count);
  int code = pclose(pipe);
  if (status) *status = code;
  return output;
}

// With both IDE fields left empty, a checkout falls back on the behaviour for an unknown IDE.
ProjectData project_for(const std::string& name, const std::string& ide = "", const std::string& ide_version = "") {
  ProjectData project;
  project.id = "proj-1";
  project.name = name;
  project.ide = ide;
  project.ide_version = ide_version;
  return project;
}

// The id is derived from the number, so "3" gives "ver-3" and a test can tell the two fields apart
// in a checkout state.
ProjectVersion version_numbered(const std::string& number) {
  ProjectVersion version;
  version.id = "ver-" + number;
  version.version = number;
  return version;
}

// Members are initialised in the order they are declared, so temp must stay first and the manager
// must come after checkouts. GoogleTest builds a new fixture for each test, so no sandbox carries
// over from one test to the next.
class SandboxTest : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path checkouts = temp / "data" / "checkouts";
  fs::path sources = temp / "sources";
  fs::path uploads = temp / "data" / "uploads";
  ProjectSandboxManager manager{checkouts};

  // A second checkout with the same project and number lands in a suffixed folder, which is why
  // tests needing a predictable path pass a different number each time.
  ProjectCheckoutState checkout(const fs::path& source, const ProjectData& project = project_for("Plant"),
                                const std::string& number = "1") {
    return manager.create_checkout(project, version_numbered(number), source.string(), "editing",
                                   "2024-05-06T07:08:09.000010Z", "vendor", "config");
  }

  // A plain-file checkout of one file named Line2.ap17 holding "v1".
  ProjectCheckoutState plain_checkout() {
    write_file(sources / "Line2.ap17", "v1");
    return checkout(sources / "Line2.ap17");
  }
};

TEST(Sha256File, StreamsAcrossChunkBoundaries) {
  TempDir temp;
  write_file(temp / "abc", "abc");
  EXPECT_EQ(sha256_file(temp / "abc"), ABC_SHA256);
  // Two full chunks and a tail of 17 bytes cover both the repeated read and the short last one.
  // The varying bytes written below make a skipped or repeated stretch likely to alter the digest.
  std::string big(CHUNK_SIZE * 2 + 17, 'q');
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i);
  write_file(temp / "big", big);
  EXPECT_EQ(sha256_file(temp / "big"), sha256_hex(big));
  // A missing file has to raise an error; returning the digest of no bytes would pass it off as an
  // empty file.
  EXPECT_THROW(sha256_file(temp / "missing"), fs::filesystem_error);
}

TEST_F(SandboxTest, ManifestOfOneFileIsExactlyTheFixedText) {
  write_file(temp / "s" / "a.txt", "abc");
  EXPECT_EQ(manager.build_manifest(temp / "s"), "[{\"path\":\"a.txt\",\"sha256\":\"" + ABC_SHA256 + "\",\"size\":3}]");
  fs::create_directories(temp / "empty");
  // An empty folder and a missing one give the same text, so a manifest alone cannot tell whether
  // the folder exists.
  EXPECT_EQ(manager.build_manifest(temp / "empty"), "[]");
  EXPECT_EQ(manager.build_manifest(temp / "missing"), "[]");
}

// Names are ordered component by component. As plain bytes "a-c" would precede "a/b", since "-" is
// 0x2D and "/" is 0x2F, but by components "a" is a prefix of "a-c" and sorts first. Upper-case "B"
// (0x42) precedes "a" (0x61), and the UTF-8 names come last. The order is part of the stored text,
// so changing it would make untouched sandboxes look edited.
TEST_F(SandboxTest, ManifestOrdersByComponentsEscapesNamesAndSkipsLocksAndLinks) {
  fs::path s = temp / "s";
  for (const char* name : {"a.txt", "a-c", "B", "a/b", "\xc3\xa9t\xc3\xa9.txt", "\xf0\x9f\x98\x80", "q\"\\\x01.txt"})
    write_file(s / name, "abc");
  // The lock suffix is matched without regard to case and in subfolders, and a file named just
  // ".lock" counts as well.
  write_file(s / "a" / "IDE.LOCK", "held");
  write_file(s / ".lock", "held");
  fs::create_directories(s / "empty" / "folder");
  write_file(temp / "outside.txt", "abc");
  // The target holds "abc" like the other files, so following the link would add a plausible extra
  // entry to the manifest.
  fs::create_symlink(temp / "outside.txt", s / "link.txt");

  auto entry = [](const std::string& path) {
    return "{\"path\":\"" + path + "\",\"sha256\":\"" + ABC_SHA256 + "\",\"size\":3}";
  };
  EXPECT_EQ(manager.build_manifest(s), "[" + entry("B") + "," + entry("a/b") + "," + entry("a-c") + "," +
                                           entry("a.txt") + "," + entry("q\\\"\\\\\\u0001.txt") + "," +
                                           entry("\\u00e9t\\u00e9.txt") + "," + entry("\\ud83d\\ude00") + "]");
}

// The suffix is chosen from the folders present on disk: "7" is taken, so "7-2" follows, and the
// hand-made "7-3" pushes the next checkout to "7-4". Separators in a project name become
// underscores, which keeps the project in a single folder level.
TEST_F(SandboxTest, SandboxFoldersOfTheSameVersionTakeCounterSuffixes) {
  write_file(sources / "Line.ap17", "x");
  ProjectData project = project_for("Press/Line");
  EXPECT_EQ(checkout(sources / "Line.ap17", project, "7").sandbox_root, (checkouts / "Press_Line" / "7").string());
  EXPECT_EQ(checkout(sources / "Line.ap17", project, "7").sandbox_root, (checkouts / "Press_Line" / "7-2").string());
  fs::create_directories(checkouts / "Press_Line" / "7-3");  // a leftover of a failed checkout
  EXPECT_EQ(checkout(sources / "Line.ap17", project, "7").sandbox_root, (checkouts / "Press_Line" / "7-4").string());
  // Surrounding blanks are trimmed from both names before the folder is made, and a backslash is
  // replaced just like a slash.
  EXPECT_EQ(checkout(sources / "Line.ap17", project_for(" a\\b "), " 8 ").sandbox_root,
            (checkouts / "a_b" / "8").string());
}

TEST_F(SandboxTest, NamesThatCannotMakeAFolderAndMissingSourcesFail) {
  write_file(sources / "f.bin", "x");
  struct Case {
    std::string project_name;
    std::string version;
    std::string message;
  };
  // Blanks are trimmed before the check, so " .. " is refused like "..". Either dot name would
  // otherwise point at the checkouts folder or its parent instead of a folder of its own.
  const std::vector<Case> cases = {
      {"", "1", "Sandbox project name is required"},     {"  ", "1", "Sandbox project name is required"},
      {".", "1", "Sandbox project name is required"},    {" .. ", "1", "Sandbox project name is required"},
      {"Plant", "", "Sandbox version name is required"}, {"Plant", "..", "Sandbox version name is required"},
  };
  for (const auto& c : cases) {
    try {
      checkout(sources / "f.bin", project_for(c.project_name), c.version);
      ADD_FAILURE() << "no error for " << c.project_name << " / " << c.version;
    } catch (const InvalidArgument& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // The names are checked before any folder is created, so a refused checkout leaves nothing
  // behind. tree_of throws on a missing folder, so the checkouts folder itself must exist by now.
  EXPECT_EQ(tree_of(checkouts), std::set<std::string>{});

  try {
    checkout(sources / "gone.zap17");
    ADD_FAILURE() << "no error for a missing source";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Version artifact not found: " + (sources / "gone.zap17").string());
  }
}

TEST_F(SandboxTest, CheckoutRecordsTheProjectVersionAndBaseline) {
  write_file(sources / "Line2.ap17", "abc");
  // Project, version and IDE values all differ from one another, so a field filled from the wrong
  // input would be noticed.
  ProjectCheckoutState state = checkout(sources / "Line2.ap17", project_for("Plant", "Siemens", "TIA V17"), "3");
  EXPECT_EQ(state.project_id, "proj-1");
  EXPECT_EQ(state.project_name, "Plant");
  EXPECT_EQ(state.base_version_id, "ver-3");
  EXPECT_EQ(state.base_version, "3");
  EXPECT_EQ(state.source_location, (sources / "Line2.ap17").string());
  EXPECT_EQ(state.sandbox_root, (checkouts / "Plant" / "3").string());
  EXPECT_EQ(state.open_path, (checkouts / "Plant" / "3" / "Line2.ap17").string());
  EXPECT_EQ(state.ide_type, "Siemens");
  EXPECT_EQ(state.ide_version, "TIA V17");
  EXPECT_EQ(state.vendor_id, "vendor");
  EXPECT_EQ(state.ide_config_id, "config");
  EXPECT_EQ(state.lock_message, "editing");
  // Creating a checkout only stores the lock message; the acquired lock stays unset in the state
  // returned.
  EXPECT_FALSE(state.acquired_lock.has_value());
  EXPECT_EQ(state.baseline_manifest, "[{\"path\":\"Line2.ap17\",\"sha256\":\"" + ABC_SHA256 + "\",\"size\":3}]");
  EXPECT_EQ(state.created_at, "2024-05-06T07:08:09.000010Z");
  // Both times start from the single timestamp passed in, not from the clock.
  EXPECT_EQ(state.updated_at, state.created_at);
}

// Two conditions decide on extraction: the suffix must suit the IDE and the content must be a real
// ZIP. If either fails, the file is copied whole, so .zap17 is unpacked for "siemens" but stays
// one file for "beckhoff". The .zip suffix works without any IDE and in upper case.
TEST_F(SandboxTest, ArchiveSuffixDependsOnTheIdeAndTheFileMustBeAZip) {
  make_zip(sources / "Line2.zap17", {{"Line2/Line2.ap17", "project"}, {"Line2/readme.txt", "r"}});
  write_file(sources / "broken.zip", "not a zip at all, just text");
  // A file of zero bytes has no ZIP end record, so despite its suffix it is copied as a plain
  // file.
  write_file(sources / "empty.zip", "");
  make_zip(sources / "Plant.ZIP", {{"Plant.tsproj", "t"}});

  ProjectCheckoutState tia = checkout(sources / "Line2.zap17", project_for("P", "siemens", "TIA Portal V17"), "1");
  EXPECT_EQ(tree_of(tia.sandbox_root), (std::set<std::string>{"Line2", "Line2/Line2.ap17", "Line2/readme.txt"}));
  EXPECT_EQ(tia.open_path, (fs::path(tia.sandbox_root) / "Line2" / "Line2.ap17").string());

  ProjectCheckoutState other = checkout(sources / "Line2.zap17", project_for("P", "beckhoff", "TwinCAT 3"), "2");
  EXPECT_EQ(tree_of(other.sandbox_root), std::set<std::string>{"Line2.zap17"});
  EXPECT_EQ(read_file(other.open_path), read_file(sources / "Line2.zap17"));

  EXPECT_EQ(tree_of(checkout(sources / "broken.zip", project_for("P"), "3").sandbox_root),
            std::set<std::string>{"broken.zip"});
  EXPECT_EQ(tree_of(checkout(sources / "empty.zip", project_for("P"), "4").sandbox_root),
            std::set<std::string>{"empty.zip"});
  EXPECT_EQ(tree_of(checkout(sources / "Plant.ZIP", project_for("P"), "5").sandbox_root),
            std::set<std::string>{"Plant.tsproj"});
}

TEST_F(SandboxTest, PlainFilesAndFoldersAreCopiedWithTimesAndModes) {
  write_file(sources / "Line2.ap17", "plain");
  fs::permissions(sources / "Line2.ap17", fs::perms(0640));
  // A time far in the past cannot be confused with the moment of copying, so the later check
  // proves the time was carried over.
  set_mtime(sources / "Line2.ap17", 1600000000);
  write_file(sources / "Proj" / "sub" / "main.sln", "sln");
  fs::permissions(sources / "Proj" / "sub" / "main.sln", fs::perms(0750));
  set_mtime(sources / "Proj" / "sub" / "main.sln", 1500000000);

  // Copies keep their owner's and execute bits and gain the group's write.
  fs::path file_copy = checkout(sources / "Line2.ap17").open_path;
  EXPECT_EQ(read_file(file_copy), "plain");
  // 0640 with the group's write bit 0020 added gives 0660.
  EXPECT_EQ(fs::status(file_copy).permissions(), fs::perms(0660));
  EXPECT_EQ(mtime_of(file_copy), 1600000000);

  // The trailing slash matters: the last component of such a path is empty in std::filesystem, yet
  // the copy must still be placed under "Proj".
  ProjectCheckoutState folder = checkout(sources / "Proj/", project_for("Plant"), "2");
  fs::path copied = fs::path(folder.sandbox_root) / "Proj" / "sub" / "main.sln";
  EXPECT_EQ(folder.open_path, copied.string());
  EXPECT_EQ(read_file(copied), "sln");
  EXPECT_EQ(fs::status(copied).permissions(), fs::perms(0770));
  EXPECT_EQ(mtime_of(copied), 1500000000);
}

TEST_F(SandboxTest, SandboxesAreEditableByTheGroupAndClosedToOthersWhateverTheUmask) {
  // The unit's umask: what the service creates is closed to the group's write.
  mode_t previous = ::umask(0027);
  // "lib/" has an entry of its own while "lib/deep" is only implied by the file below it. Both
  // ways of creating a folder must end in the same mode.
  make_zip(sources / "Line.zip", {{"top.project", "p"}, {"lib/", ""}, {"lib/deep/part.txt", "x"}});
  write_file(sources / "tool.sh", "#!/bin/sh\n");
  fs::permissions(sources / "tool.sh", fs::perms(0755));
  ProjectCheckoutState extracted = checkout(sources / "Line.zip", project_for("Plant", "codesys"));
  ProjectCheckoutState plain = checkout(sources / "tool.sh", project_for("Plant"), "2");
  ::umask(previous);

  // 02000 is the setgid bit. On Linux it makes new entries inherit the folder's group, so files
  // added by different members stay in the shared group.
  const fs::perms shared_folder = fs::perms(02770);
  fs::path root = extracted.sandbox_root;
  for (const fs::path& folder : {root, root / "lib", root / "lib" / "deep"})
    EXPECT_EQ(fs::status(folder).permissions(), shared_folder) << folder;
  for (const fs::path& file : {root / "top.project", root / "lib" / "deep" / "part.txt"})
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0660)) << file;
  // The source had 0755: the group gains write, giving 0775, and the bits for others are then
  // removed, leaving 0770.
  EXPECT_EQ(fs::status(plain.open_path).permissions(), fs::perms(0770));
  EXPECT_EQ(fs::status(plain.sandbox_root).permissions(), shared_folder);

  // What a member adds with a closed umask stays writable by the group, so
  // the service can remove the sandbox after a check-in.
  if (::getxattr(root.c_str(), "system.posix_acl_default", nullptr, 0) < 0)
    GTEST_SKIP() << "the test folder's file system has no ACLs";
  // Where a folder has a default ACL, Linux takes the permissions of new entries from it and
  // ignores the umask. Without the ACL, 0077 would strip every group bit from what is created
  // next.
  previous = ::umask(0077);
  fs::create_directory(root / "lib" / "added");
  write_file(root / "lib" / "added" / "new.txt", "n");
  ::umask(previous);
  EXPECT_EQ(fs::status(root / "lib" / "added").permissions() & fs::perms::group_all, fs::perms::group_all);
  // Files are normally created without execute permission, so only read and write are expected
  // here, while the folder above gets all three.
  EXPECT_EQ(fs::status(root / "lib" / "added" / "new.txt").permissions() & fs::perms::group_all,
            fs::perms::group_read | fs::perms::group_write);
}

// The rank of the extension counts before the order of names: for TwinCAT "b.sln" beats
// "a.tsproj". Matching ignores case and reaches into subfolders, so "y/p.AP15" beats "x.zap15".
// With no known extension the first path in order is taken, as "docs/a.pdf" before "readme.txt",
// and an empty sandbox yields the folder itself.
TEST_F(SandboxTest, OpenPathPrefersTheIdesExtensionsInOrder) {
  struct Case {
    std::string ide;
    std::vector<std::string> files;
    std::string expected;  // relative; empty means the sandbox folder
  };
  const std::vector<Case> cases = {
      {"CODESYS V3.5", {"z.project", "a.projectarchive"}, "a.projectarchive"},
      {"codesys", {"b.projectarchive", "c.txt", "d/a.project"}, "b.projectarchive"},
      {"Beckhoff TwinCAT", {"a.tsproj", "b.sln"}, "b.sln"},
      {"Siemens", {"x.zap15", "y/p.AP15"}, "y/p.AP15"},
      {"", {"a.ap17", "b.sln"}, "b.sln"},
      {"", {"readme.txt", "docs/a.pdf"}, "docs/a.pdf"},
      {"", {".project", "x.project.", "z.txt"}, ".project"},
      {"", {}, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // One folder per case keeps files of an earlier case from being picked in a later one.
    fs::path sandbox = temp / ("open" + std::to_string(i));
    fs::create_directories(sandbox);
    for (const auto& file : cases[i].files) write_file(sandbox / file, "x");
    std::string expected = cases[i].expected.empty() ? sandbox.string() : (sandbox / cases[i].expected).string();
    EXPECT_EQ(manager.resolve_open_path(sandbox, cases[i].ide), expected) << i;
  }
  // The IDE text joins both fields, so the IDE version alone can decide.
  write_file(temp / "joined" / "a.sln", "x");
  write_file(temp / "joined" / "b.ap17", "x");
  // With no IDE hint a .sln is preferred over an .ap17, as a case above shows, so this result can
  // only come from the version text.
  EXPECT_EQ(manager.resolve_open_path(temp / "joined", "vendor-7", "TIA Portal"),
            (temp / "joined" / "b.ap17").string());
}

TEST_F(SandboxTest, ChangesAreContentAndNamesNotTimesOrLockFiles) {
  make_zip(sources / "p.zip", {{"a.txt", "abc"}, {"sub/b.txt", "b"}});
  ProjectCheckoutState state = checkout(sources / "p.zip");
  fs::path sandbox(state.sandbox_root);
  EXPECT_FALSE(manager.has_changes(state));

  // None of these edits may count, because an IDE can touch times, leave lock files and create
  // empty folders without changing the project.
  set_mtime(sandbox / "a.txt", 1000000000);
  write_file(sandbox / "x.lock", "");
  write_file(sandbox / "sub" / "deep.LOCK", "");
  fs::create_directories(sandbox / "new-empty-folder");
  EXPECT_FALSE(manager.has_changes(state));

  // The content stays the same, so only the path gives the change away. Renaming back must clear
  // it again: the answer is worked out from the disk on each call and is not remembered.
  fs::rename(sandbox / "sub" / "b.txt", sandbox / "sub" / "c.txt");
  EXPECT_TRUE(manager.has_changes(state));
  fs::rename(sandbox / "sub" / "c.txt", sandbox / "sub" / "b.txt");
  EXPECT_FALSE(manager.has_changes(state));
  // "abd" is as long as "abc", so paths and sizes agree and only the digest can reveal the edit.
  write_file(sandbox / "a.txt", "abd");
  EXPECT_TRUE(manager.has_changes(state));

  manager.delete_checkout(state);
  EXPECT_FALSE(fs::exists(sandbox));
  // A missing sandbox counts as unchanged. Its manifest would be "[]" and differ from the
  // baseline, so this case has to be settled before any comparison.
  EXPECT_FALSE(manager.has_changes(state));
  manager.delete_checkout(state);  // nothing left to delete
}

// The change check compares paths and sizes before it hashes; its answer must
// still be exactly whether the manifest text differs from the stored one.
TEST_F(SandboxTest, ChangeCheckAnswersAsTheManifestTextComparisonDoes) {
  make_zip(sources / "p.zip", {{"a.txt", "abc"}, {"sub/b.txt", "b"}, {"z.txt", "zz"}});
  ProjectCheckoutState state = checkout(sources / "p.zip");
  fs::path sandbox(state.sandbox_root);
  const std::string baseline = state.baseline_manifest;
  // Parsing and dumping keeps the entries but adds line breaks and indentation. The comparison is
  // defined on the text, so equal entries in another layout count as changed.
  auto pretty = nlohmann::json::parse(baseline).dump(1);
  auto later_digest_changed = nlohmann::json::parse(baseline);
  // Index 2 is z.txt, the last entry, so a check that stopped after the first matching digests
  // would miss it.
  later_digest_changed[2]["sha256"] = std::string(64, '0');
  auto one_fewer = nlohmann::json::parse(baseline);
  one_fewer.erase(0);
  auto size_as_text = nlohmann::json::parse(baseline);
  // The keys path, sha256 and size are already in alphabetical order, which is how nlohmann::json
  // writes them. A compact dump therefore differs from the baseline only where the test edited it.
  size_as_text[0]["size"] = "3";
  const struct {
    const char* label;
    std::string stored;
    bool changed;
  } cases[] = {
      {"the stored baseline", baseline, false},
      {"the same entries written with blanks", pretty, true},
      {"a digest further down differs", later_digest_changed.dump(), true},
      {"a size stored as text", size_as_text.dump(), true},
      {"one entry fewer", one_fewer.dump(), true},
      {"not JSON", "[{\"path\":", true},
      {"not an array", "{}", true},
      {"empty text", "", true},
  };
  for (const auto& c : cases) {
    state.baseline_manifest = c.stored;
    // The same expectation is put to the quick check and to a full text comparison, so the two
    // cannot drift apart unnoticed. Stored text that is not valid JSON must yield "changed" and
    // not an exception.
    EXPECT_EQ(manager.has_changes(state), c.changed) << c.label;
    EXPECT_EQ(manager.build_manifest(sandbox) != c.stored, c.changed) << c.label;
  }

  state.baseline_manifest = baseline;
  write_file(sandbox / "z.txt", "zzz");  // only the size tells
  EXPECT_TRUE(manager.has_changes(state));
  write_file(sandbox / "z.txt", "zy");  // only the last digest tells
  EXPECT_TRUE(manager.has_changes(state));
  write_file(sandbox / "z.txt", "zz");
  EXPECT_FALSE(manager.has_changes(state));
}

#ifndef _WIN32
// A Linux file name that is not UTF-8 is stored with U+FFFD; the same
// untouched sandbox is still unchanged.
TEST_F(SandboxTest, NamesThatAreNotUtf8AreUnchangedWhenUntouched) {
  // The byte 0xFF never occurs in UTF-8. The replacement character cannot be turned back into it,
  // so the change check has to convert the name on disk in the same way before comparing paths.
  write_file(sources / "tree" / "bad\xff.txt", "x");
  ProjectCheckoutState state = checkout(sources / "tree");
  EXPECT_NE(state.baseline_manifest.find("\\ufffd"), std::string::npos) << state.baseline_manifest;
  EXPECT_FALSE(manager.has_changes(state));
  write_file(fs::path(state.sandbox_root) / "tree" / "bad\xff.txt", "y");
  EXPECT_TRUE(manager.has_changes(state));
}
#endif

// A sandbox path read back from the database that leaves the checkouts
// folder, by ".." or through a linked folder, removes nothing.
TEST_F(SandboxTest, DeleteRefusesPathsNotStrictlyInsideTheCheckoutsFolder) {
  write_file(temp / "victim" / "keep.txt", "precious");
  fs::create_directories(checkouts);
  fs::create_directory_symlink(temp / "victim", checkouts / "linked");
  // The first few paths are empty or name the checkouts folder itself or its parent.
  // "Plant/../../../victim" begins with the checkouts path as text, yet climbs from Plant through
  // checkouts and data to the victim folder, so a plain prefix comparison would accept it.
  // "linked/keep.txt" leaves only once the link is resolved, and "Plant/1" is relative.
  const std::vector<std::string> outside = {
      "",
      checkouts.string(),
      checkouts.string() + "/",
      (checkouts / ".").string(),
      (checkouts / "..").string(),
      (checkouts / "Plant" / ".." / ".." / ".." / "victim").string(),
      (temp / "victim").string(),
      (checkouts / "linked" / "keep.txt").string(),
      "Plant/1",
  };
  for (const auto& path : outside) {
    ProjectCheckoutState state;
    // Deletion is driven by this field alone, and the error must repeat it exactly as stored, not
    // in a normalised form.
    state.sandbox_root = path;
    try {
      manager.delete_checkout(state);
      ADD_FAILURE() << "deleted " << path;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "Refusing to delete a sandbox outside the checkouts folder: " + path);
    }
  }
  EXPECT_EQ(read_file(temp / "victim" / "keep.txt"), "precious");
  EXPECT_TRUE(fs::exists(checkouts));

  ProjectCheckoutState link_itself;
  link_itself.sandbox_root = (checkouts / "linked").string();
  manager.delete_checkout(link_itself);  // a link inside is a sandbox entry: only the link goes
  // symlink_status looks at the link and not at its target, so a link left dangling would still be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(checkouts / "linked")));
  EXPECT_EQ(read_file(temp / "victim" / "keep.txt"), "precious");
}

TEST_F(SandboxTest, OnlyLockFilesAtTheTopOrBesideTheOpenFileBlockCheckin) {
  make_zip(sources / "p.zap", {{"Proj/Proj.ap17", "p"}, {"Proj/Logs/x.txt", "l"}});
  ProjectCheckoutState state = checkout(sources / "p.zap", project_for("P", "Siemens"));
  fs::path sandbox(state.sandbox_root);
  ASSERT_EQ(state.open_path, (sandbox / "Proj" / "Proj.ap17").string());

  // Proj/Logs is neither the top of the sandbox nor the folder of the open file, so this lock is
  // reported as transient without holding up the check-in.
  write_file(sandbox / "Proj" / "Logs" / "ide.lock", "");
  EXPECT_TRUE(manager.find_blocking_sandbox_lock_files(state).empty());
  EXPECT_NO_THROW(manager.assert_ready_for_checkin(state));
  EXPECT_THAT(manager.find_transient_sandbox_files(state), ElementsAre((sandbox / "Proj/Logs/ide.lock").string()));

  write_file(sandbox / "Proj" / "Proj.ap17.LOCK", "");
  EXPECT_THAT(manager.find_blocking_sandbox_lock_files(state), ElementsAre((sandbox / "Proj/Proj.ap17.LOCK").string()));

  for (const char* name : {"b.lock", "a.lock", ".lock", "c.Lock"}) write_file(sandbox / name, "");
  std::vector<std::string> blocking = manager.find_blocking_sandbox_lock_files(state);
  // Sorting is by the whole path as bytes: "." (0x2E), then "P" (0x50), then the lower-case names.
  // The deeper lock in Proj/Logs is still present and must stay out of this list.
  EXPECT_THAT(blocking,
              ElementsAre((sandbox / ".lock").string(), (sandbox / "Proj/Proj.ap17.LOCK").string(),
                          (sandbox / "a.lock").string(), (sandbox / "b.lock").string(), (sandbox / "c.Lock").string()));
  try {
    manager.assert_ready_for_checkin(state);
    ADD_FAILURE() << "check-in not refused";
  } catch (const std::runtime_error& error) {
    // The message names at most three files and counts the rest: five block here, so three are
    // listed and "2 more" follows.
    EXPECT_EQ(std::string(error.what()),
              "Close the external IDE before checkin. The sandbox still contains IDE lock files: " + blocking[0] +
                  "; " + blocking[1] + "; " + blocking[2] + "; ... and 2 more");
  }
  // Three blocking files remain, exactly the limit, so the message must end with the last name and
  // have no "more" part.
  fs::remove(sandbox / "a.lock");
  fs::remove(sandbox / "b.lock");
  try {
    manager.assert_ready_for_checkin(state);
    ADD_FAILURE() << "check-in not refused";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(std::string(error.what()), ::testing::EndsWith("c.Lock"));
  }

  // Without a sandbox both searches return empty lists instead of failing on the missing folder.
  fs::remove_all(sandbox);
  EXPECT_TRUE(manager.find_blocking_sandbox_lock_files(state).empty());
  EXPECT_TRUE(manager.find_transient_sandbox_files(state).empty());
}

// Reads an archive with Python's zipfile and describes every entry.
nlohmann::json python_zip_listing(const fs::path& archive) {
  // testzip reads every entry and verifies its CRC, so a damaged archive ends the script with an
  // error. The mode comes from the upper half of the external attributes, where make_zip also puts
  // it.
  static const char* SCRIPT = R"(
import hashlib, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    print(json.dumps([{"name": i.filename, "mode": i.external_attr >> 16, "system": i.create_system,
                       "date_time": list(i.date_time), "deflated": i.compress_type == zipfile.ZIP_DEFLATED,
                       "sha256": hashlib.sha256(z.read(i)).hexdigest()} for i in z.infolist()]))
)";
  fs::path script = archive.parent_path() / "list_zip.py";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before Python opens it.
  std::ofstream(script) << SCRIPT;
  int status = 0;
  std::string output = run("/usr/bin/python3 '" + script.string() + "' '" + archive.string() + "'", &status);
  fs::remove(script);
  EXPECT_EQ(status, 0) << output;
  // If Python failed and printed no JSON, parse throws and ends the test, after the check above
  // has reported the status.
  return nlohmann::json::parse(output);
}

// Gives the date as a ZIP entry holds it: in local time and in steps of two seconds. Clearing the
// lowest bit rounds an odd second down, so 59 becomes 58. tm_year counts from 1900 and tm_mon from
// 0, hence the additions.
std::vector<int> dos_date_time(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec & ~1};
}

TEST_F(SandboxTest, CheckinArchiveCarriesBytesPathsTimesAndModesForStandardTools) {
  make_zip(sources / "Line2.zap17", {{"Line2/Line2.ap17", "old"}, {"Line2/empty/", ""}});
  ProjectCheckoutState state = checkout(sources / "Line2.zap17", project_for("P", "TIA"));
  fs::path sandbox(state.sandbox_root);
  write_file(sandbox / "Line2" / "Line2.ap17", "new project bytes");
  std::string large(3 * CHUNK_SIZE + 5, '\0');
  // Scrambled bytes that vary along the whole file expose a chunk written twice, dropped or moved.
  // The five bytes beyond three chunks exercise the short final read.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 2654435761u) >> 13);
  write_file(sandbox / "Line2" / "big.bin", large);
  write_file(sandbox / "\xc3\xa9l\xc3\xa9ment.txt", "utf8 name");
  // The lock file, the link on the next line and the empty folder from the source must all be left
  // out, which brings the listing down to three entries.
  write_file(sandbox / "Line2" / "Line2.ap17.lock", "");
  fs::create_symlink(temp / "sources", sandbox / "link");
  fs::permissions(sandbox / "Line2" / "Line2.ap17", fs::perms(0640));
  fs::permissions(sandbox / "Line2" / "big.bin", fs::perms(0755));
  // This time falls on second 59 of its minute, so it can only match after the rounding in
  // dos_date_time.
  set_mtime(sandbox / "Line2" / "Line2.ap17", 1612345679);
  set_mtime(sandbox / "Line2" / "big.bin", 1512345678);
  // An older upload of the same name must be replaced entirely by the new archive.
  write_file(uploads / "Line2.zap17", "stale upload");

  std::string artifact = manager.create_checkin_artifact(state, uploads);
  EXPECT_EQ(artifact, (uploads / "Line2.zap17").string());

  int status = 0;
  std::string output = run("unzip -t -q '" + artifact + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << output;

  nlohmann::json entries = python_zip_listing(artifact);
  ASSERT_EQ(entries.size(), 3u) << entries.dump();
  // "Line2.ap17" precedes "big.bin" because upper-case letters sort first. Python decodes a name
  // as UTF-8 only if the entry's flag says so, so the last name also proves that the flag is set.
  const std::vector<std::string> names = {"Line2/Line2.ap17", "Line2/big.bin", "\xc3\xa9l\xc3\xa9ment.txt"};
  for (size_t i = 0; i < names.size(); ++i) {
    // Going through u8string tells the path that the bytes are UTF-8, whatever the platform's
    // narrow encoding is.
    fs::path file = sandbox / fs::path(std::u8string(names[i].begin(), names[i].end()));
    EXPECT_EQ(entries[i]["name"], names[i]);
    EXPECT_EQ(entries[i]["sha256"], sha256_file(file)) << names[i];
    // 0100000 marks a regular file, so a file with mode 0640 is listed as 0100640.
    EXPECT_EQ(entries[i]["mode"], 0100000 | static_cast<int>(fs::status(file).permissions())) << names[i];
    // 3 stands for Unix as the creating system, which tells unpacking tools to read the upper
    // attribute bits as a mode.
    EXPECT_EQ(entries[i]["system"], 3);
    EXPECT_EQ(entries[i]["date_time"].get<std::vector<int>>(), dos_date_time(mtime_of(file))) << names[i];
    EXPECT_TRUE(entries[i]["deflated"].get<bool>());
  }
}

TEST_F(SandboxTest, CheckinOfAFolderSourceOrAnEmptySandboxIsStillAZip) {
  write_file(sources / "Proj.v2" / "main.sln", "sln");
  ProjectCheckoutState folder = checkout(sources / "Proj.v2");
  std::string artifact = manager.create_checkin_artifact(folder, uploads);
  // The last suffix of the folder name gives way to .zip, so "Proj.v2" becomes "Proj.zip", while
  // the entries inside keep the full folder name.
  EXPECT_EQ(artifact, (uploads / "Proj.zip").string());
  nlohmann::json entries = python_zip_listing(artifact);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["name"], "Proj.v2/main.sln");

  make_zip(sources / "p.zip", {{"a.txt", "a"}});
  ProjectCheckoutState emptied = checkout(sources / "p.zip", project_for("Plant"), "2");
  // With its only file gone the sandbox is empty but still there, and the result must be a valid
  // archive with no entries.
  fs::remove(fs::path(emptied.sandbox_root) / "a.txt");
  artifact = manager.create_checkin_artifact(emptied, uploads);
  EXPECT_EQ(artifact, (uploads / "p.zip").string());
  EXPECT_TRUE(python_zip_listing(artifact).empty());
}

// More entries than a 16-bit count holds: the archive needs its ZIP64 end
// records, and both Python's reader and our own extraction must see them all.
TEST_F(SandboxTest, PackingMoreEntriesThanA16BitCountGivesAZip64ArchiveThatReadsBack) {
  // A 16-bit count ends at 65535. Cut to 16 bits, 65537 would read as 1, so a wrong count could
  // not pass for the right one.
  constexpr int FILES = 65537;
  std::vector<fs::path> relative;
  for (int i = 0; i < FILES; ++i) {
    // Each file holds its own index as text, so bytes stored under the wrong name would be
    // noticed. The last index, 65536, falls in folder 65536 / 1000 = 65.
    relative.push_back(fs::path("d" + std::to_string(i / 1000)) / ("f" + std::to_string(i)));
    if (i % 1000 == 0) fs::create_directories(sources / relative.back().parent_path());
    write_file(sources / relative.back(), std::to_string(i));
  }
  fs::create_directories(uploads);
  const fs::path archive = uploads / "many.zip";
  write_zip_archive(archive, sources, relative);

  nlohmann::json entries = python_zip_listing(archive);
  ASSERT_EQ(entries.size(), static_cast<size_t>(FILES));
  EXPECT_EQ(entries[FILES - 1]["name"], "d65/f65536");
  EXPECT_EQ(entries[FILES - 1]["sha256"], sha256_file(sources / relative.back()));

  const fs::path unpacked = temp / "unpacked";
  fs::create_directories(unpacked);
  extract_zip_archive(archive, unpacked);
  EXPECT_EQ(read_file(unpacked / "d0" / "f0"), "0");
  EXPECT_EQ(read_file(unpacked / "d65" / "f65536"), "65536");
}

TEST_F(SandboxTest, PlainFileCheckinTakesTheSourceNameOrTheOnlyFile) {
  ProjectCheckoutState state = plain_checkout();
  fs::path sandbox(state.sandbox_root);
  // With two files present, the one that bears the source's name is chosen.
  write_file(sandbox / "notes.txt", "other");
  write_file(sandbox / "Line2.ap17", "v2");
  EXPECT_EQ(read_file(manager.create_checkin_artifact(state, uploads)), "v2");

  // Now no file has the source's name and two candidates remain, so the choice is ambiguous and
  // must be refused.
  fs::rename(sandbox / "Line2.ap17", sandbox / "Renamed.ap17");
  // The inner try checks the message and rethrows, so that EXPECT_THROW can still check the type.
  EXPECT_THROW(
      {
        try {
          manager.create_checkin_artifact(state, uploads);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "Cannot identify single checkout file to upload");
          throw;
        }
      },
      std::runtime_error);

  fs::remove(sandbox / "notes.txt");
  write_file(sandbox / "Renamed.ap17.lock", "");  // lock files are not candidates
  // An unusual mode and an old time show that the artifact takes both from the sandbox file
  // unchanged, without the group's write bit that a checkout adds.
  fs::permissions(sandbox / "Renamed.ap17", fs::perms(0604));
  set_mtime(sandbox / "Renamed.ap17", 1400000000);
  std::string artifact = manager.create_checkin_artifact(state, uploads);
  // The upload keeps the name of the original source even though the file in the sandbox was
  // renamed.
  EXPECT_EQ(artifact, (uploads / "Line2.ap17").string());
  EXPECT_EQ(read_file(artifact), "v2");
  EXPECT_EQ(fs::status(artifact).permissions(), fs::perms(0604));
  EXPECT_EQ(mtime_of(artifact), 1400000000);
}

TEST_F(SandboxTest, CheckinNeedsTheSandboxAndRereadsTheSource) {
  make_zip(sources / "p.zip", {{"a.txt", "a"}, {"b.txt", "b"}});
  ProjectCheckoutState state = checkout(sources / "p.zip");
  fs::remove(sources / "p.zip");  // no longer taken for an archive: plain-file rules apply
  // The sandbox holds a.txt and b.txt and neither is called p.zip, so no single file can be
  // identified and no artifact may appear in the uploads.
  EXPECT_THROW(manager.create_checkin_artifact(state, uploads), std::runtime_error);
  EXPECT_FALSE(fs::exists(uploads / "p.zip"));

  manager.delete_checkout(state);
  try {
    manager.create_checkin_artifact(state, uploads);
    ADD_FAILURE() << "no error for a missing sandbox";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Checkout sandbox not found: " + state.sandbox_root);
  }
}

TEST(SafeArchiveEntryPath, DropsEverythingThatCouldLeaveTheFolder) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // Dot components are dropped, not resolved: "a/./b/../c.txt" becomes "a/b/c.txt" and keeps b. A
  // drive prefix goes too, and after exactly two leading slashes the server and share names are
  // removed, so "//server/share/evil.txt" leaves "evil.txt". Three slashes do not name a server. A
  // component that merely contains dots, such as "..a", is kept, and an empty result means that no
  // usable name is left.
  const std::vector<Case> cases = {
      {"plain/file.txt", "plain/file.txt"},
      {"../evil.txt", "evil.txt"},
      {"../../../../etc/evil.txt", "etc/evil.txt"},
      {"/abs/evil.txt", "abs/evil.txt"},
      {"///triple.txt", "triple.txt"},
      {"C:\\Windows\\evil.txt", "Windows/evil.txt"},
      {"c:evil.txt", "evil.txt"},
      {"\\\\server\\share\\dir\\evil.txt", "dir/evil.txt"},
      {"//server/share/evil.txt", "evil.txt"},
      {"//server-only", ""},
      {"..\\..\\evil.txt", "evil.txt"},
      {"a/./b/../c.txt", "a/b/c.txt"},
      {"a//b", "a/b"},
      {"..", ""},
      {"./", ""},
      {"", ""},
      {"..a/b..", "..a/b.."},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_archive_entry_path(c.name).generic_string(), c.expected) << c.name;
}

TEST_F(SandboxTest, HostileArchivesNeverWriteOutsideTheSandbox) {
  fs::create_directories(temp / "outside");
  write_file(temp / "outside" / "keep.txt", "keep");
  make_zip(sources / "traversal.zip", {{"../evil1.txt", "1"},
                                       {"../../../../../../../../tmp/evil2.txt", "2"},
                                       {"/tmp/evil3.txt", "3"},
                                       {"C:\\evil4.txt", "4"},
                                       {"\\\\host\\share\\evil5.txt", "5"},
                                       {"..\\..\\outside\\evil6.txt", "6"},
                                       {"link", "../../../outside", true},
                                       {"ok/../../inner.txt", "7"}});
  // The first entry is a link pointing out of the sandbox and the second is a file below it.
  // Extracting the link as a real one would send the second file through it.
  make_zip(sources / "through-link.zip", {{"escape", "../../../../outside", true}, {"escape/evil7.txt", "8"}});
  // Both names exceed the 255 bytes that common Linux file systems allow for one component, first
  // as a folder and then as a file.
  make_zip(sources / "long.zip", {{std::string(300, 'n') + "/x.txt", "9"}, {std::string(5000, 'm'), "10"}});
  // Taken after the sources are built, so that whatever appears later comes from the checkouts.
  std::set<std::string> before = tree_of(temp.path());

  ProjectCheckoutState traversal = checkout(sources / "traversal.zip", project_for("P"), "1");
  fs::path sandbox(traversal.sandbox_root);
  EXPECT_EQ(tree_of(sandbox),
            (std::set<std::string>{"evil1.txt", "tmp", "tmp/evil2.txt", "tmp/evil3.txt", "evil4.txt", "evil5.txt",
                                   "outside", "outside/evil6.txt", "link", "ok", "ok/inner.txt"}));
  // A link entry is written as an ordinary file holding the target text, so nothing can be
  // followed through it.
  EXPECT_FALSE(fs::is_symlink(sandbox / "link"));
  EXPECT_EQ(read_file(sandbox / "link"), "../../../outside");

  // "escape" cannot be both a plain file and the folder of evil7.txt, so the checkout has to fail.
  EXPECT_ANY_THROW(checkout(sources / "through-link.zip", project_for("P"), "2"));
  EXPECT_ANY_THROW(checkout(sources / "long.zip", project_for("P"), "3"));

  std::set<std::string> after = tree_of(temp.path());
  // Failed checkouts may leave remains, but only below the project's own folder.
  for (const auto& path : after) {
    if (!before.count(path)) {
      EXPECT_THAT(path, ::testing::StartsWith("data/checkouts/P")) << path;
    }
  }
  // These two paths lie outside the temporary folder, where the tree comparison cannot see them,
  // so they are checked directly.
  EXPECT_FALSE(fs::exists("/tmp/evil2.txt"));
  EXPECT_FALSE(fs::exists("/tmp/evil3.txt"));
  EXPECT_FALSE(fs::is_symlink(checkouts / "P" / "2" / "escape"));
}

// Rewrites the uncompressed size every entry of an archive declares, in its
// local header and in the central directory, as a forged archive would.
void forge_declared_sizes(const fs::path& archive, std::uint32_t size) {
  std::string bytes = read_file(archive);
  // Overwrites four bytes at a fixed distance from each occurrence of the signature, lowest byte
  // first: 5 becomes 05 00 00 00. The search covers the raw bytes, so entry data must not contain
  // a signature itself.
  auto patch = [&](const std::string& signature, size_t offset) {
    for (auto at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
      for (int i = 0; i < 4; ++i) bytes[at + offset + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    }
  };
  // In the ZIP format the uncompressed size lies 22 bytes into a local header and 24 bytes into a
  // central directory entry. Both copies are patched so that they agree.
  patch(std::string("PK\x03\x04", 4), 22);
  patch(std::string("PK\x01\x02", 4), 24);
  write_file(archive, bytes);
}

// An archive whose entries declare more than the sandbox's file system has
// free is refused before anything is written; an entry that yields more
// than it declares is stopped; a name too long for the file system says so.
TEST_F(SandboxTest, ExtractionStaysWithinFreeSpaceDeclaredSizesAndNameLengths) {
  constexpr std::uint32_t DECLARED = 0xF0000000u;  // 3.75 GiB per entry
  fs::create_directories(checkouts);
  // The division rounds down, so one more entry would already exceed the free space; the second
  // adds a margin of at least one whole entry in case space is freed meanwhile. With 10 GiB free
  // this gives 2 + 2 = 4 entries declaring 15 GiB.
  const auto entries = fs::space(checkouts).available / DECLARED + 2;
  std::vector<ZipEntry> many;
  // Each entry really holds one byte, so the archive stays tiny whatever its headers declare.
  for (std::uintmax_t i = 0; i < entries; ++i) many.push_back({"part" + std::to_string(i) + ".bin", "x"});
  make_zip(sources / "huge.zip", many);
  forge_declared_sizes(sources / "huge.zip", DECLARED);
  try {
    checkout(sources / "huge.zip", project_for("P"), "1");
    ADD_FAILURE() << "extracted an archive larger than the free space";
  } catch (const std::runtime_error& error) {
    // Only the start of the message is compared, because the free space reported after it can
    // change between the two measurements.
    const auto expected = "Not enough free space to extract " + (sources / "huge.zip").string() + ": it holds " +
                          std::to_string(entries * DECLARED) + " bytes, ";
    EXPECT_THAT(error.what(), ::testing::StartsWith(expected));
  }
  // is_empty throws if the folder is missing, so this expects the sandbox folder to remain with
  // nothing in it.
  EXPECT_TRUE(fs::is_empty(checkouts / "P" / "1"));

  make_zip(sources / "understated.zip", {{"small.txt", std::string(100000, 's')}});
  forge_declared_sizes(sources / "understated.zip", 5);
  try {
    checkout(sources / "understated.zip", project_for("P"), "2");
    ADD_FAILURE() << "extracted more than the entry declares";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "ZIP entry small.txt holds more than the 5 bytes it declares");
  }
  // By the time the excess is found some bytes may have been written, so the partial file must be
  // gone afterwards.
  EXPECT_TRUE(fs::is_empty(checkouts / "P" / "2"));

  // 300 letters and ".txt" make 304 bytes. The error has to keep the system's code, not just a
  // text, so that callers can recognise the cause.
  make_zip(sources / "long-name.zip", {{std::string(300, 'n') + ".txt", "9"}});
  try {
    checkout(sources / "long-name.zip", project_for("P"), "3");
    ADD_FAILURE() << "created a file with a 304-byte name";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::filename_too_long) << error.what();
    EXPECT_THAT(error.what(), ::testing::HasSubstr("File name too long"));
  }
}

}  // namespace
}  // namespace vyn_sync
