/*
 * Plays scripted answers per URL to the version download and checks when bytes kept from a broken
 * transfer are continued and when they are dropped. A script is laid down first, then the download
 * runs, and the recorded request headers, the stored file and the resume files are compared with
 * what that script should lead to. The kept bytes lie beside the version's target as a .part file,
 * with a .json record of object, ETag and size that decides whether they may be used. One test
 * carries these leftovers over to a second call, another plants them by hand.
 */
#include "vyn_sync/engine/cycle/resumable_download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/sync_engine_fixtures.hpp"
#include "vyn_sync/engine/cycle/version_download.hpp"

namespace vyn_sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::DownloadStep;
using test_support::EngineFixture;
using test_support::make_project;
using test_support::make_version;
using test_support::read_file;

const ProjectData PROJECT = make_project("p1", "Press Line", "2024-01-01T00:00:00Z");
// Each digit equals its own offset, so a range can be read off the text: bytes 5-9 are "56789",
// and a part appended at the wrong place would show in the stored file.
const std::string WHOLE = "0123456789";
const std::string URL = "https://files.test/objects/v1?signature=first";

// The size of ten must agree with the total in the Content-Range of a good part, "5-9/10"; the
// case with "/12" is refused on that ground.
ProjectVersion version_of_ten_bytes(const std::string& url = URL) {
  auto version = make_version("v1", "1", "2024-01-02T00:00:00Z", "line.zap17");
  version.file_size = static_cast<std::int64_t>(WHOLE.size());
  version.download_url = url;
  return version;
}

// Status 206 marks the body as a piece. The range reads first-last/total with both ends included,
// and the ETag carries its own quotes, as in HTTP.
DownloadStep part(const std::string& range, const std::string& etag, const std::string& body) {
  return {DownloadStep::content, body, 0ms, 206, {{"Content-Range", range}, {"ETag", etag}}};
}

// Status 200 means the body starts at byte zero, whatever range was asked for, so it has to
// replace the kept bytes instead of following them.
DownloadStep whole(const std::string& etag) { return {DownloadStep::content, WHOLE, 0ms, 200, {{"ETag", etag}}}; }

// The first attempt breaks after "01234" of an object with ETag "e1".
DownloadStep broken_after_five() { return {DownloadStep::fail_mid_stream, WHOLE, 0ms, 200, {{"ETag", "\"e1\""}}}; }

// Names are compared exactly, letter case included. A header that was not sent gives "", which is
// how the tests check that no Range was asked for.
std::string header_of(const HttpHeaders& headers, const std::string& name) {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return "";
}

// What the second attempt after a transfer broken at byte 5 asks for and
// keeps, by what the storage answers.
TEST(ResumableDownload, ContinuesOnlyWhatBelongsToTheSameObject) {
  struct Case {
    const char* name;
    std::vector<DownloadStep> answers;  // after the broken first attempt
    int attempts;                       // of the download, all told
  };
  // The attempts include the broken first one, so one answer makes 2 and a refused part followed
  // by the whole file makes 3.
  const std::vector<Case> cases = {
      {"the rest as a part", {part("bytes 5-9/10", "\"e1\"", "56789")}, 2},
      {"Range ignored: the whole file again", {whole("\"e1\"")}, 2},
      {"changed object: the whole file", {whole("\"e2\"")}, 2},
      // A part of another object, or from the wrong byte, is never appended:
      // the attempt fails and the next one asks for the whole file.
      {"part of a changed object", {part("bytes 5-9/10", "\"e2\"", "abcde"), whole("\"e2\"")}, 3},
      {"part from the wrong byte", {part("bytes 4-9/10", "\"e1\"", "456789"), whole("\"e1\"")}, 3},
      {"part of another size", {part("bytes 5-11/12", "\"e1\"", "5678901"), whole("\"e1\"")}, 3},
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps leftovers and recorded requests of one case out of the
    // next.
    EngineFixture fixture;
    std::vector<DownloadStep> steps{broken_after_five()};
    steps.insert(steps.end(), c.answers.begin(), c.answers.end());
    fixture.cloud->script(URL, steps);
    auto result = _download_and_store_version(fixture.runtime(), PROJECT, version_of_ten_bytes());
    ASSERT_TRUE(result.success) << c.name << ": " << result.error;
    EXPECT_EQ(result.attempts, c.attempts) << c.name;
    EXPECT_EQ(read_file(result.location), WHOLE) << c.name;
    auto requests = fixture.cloud->request_headers_of(URL);
    // Must stop the test here, since the lines below index the first two requests.
    ASSERT_GE(requests.size(), 2u) << c.name;
    EXPECT_EQ(header_of(requests[0], "Range"), "") << c.name;
    // "01234" was kept, so the next byte wanted is offset 5, with an open end. If-Range asks for
    // the part only while the ETag still matches; otherwise the server sends the whole file.
    EXPECT_EQ(header_of(requests[1], "Range"), "bytes=5-") << c.name;
    EXPECT_EQ(header_of(requests[1], "If-Range"), "\"e1\"") << c.name;
    // Only the refused-part cases get this far: the kept bytes are given up after the refusal, so
    // the third request has no Range.
    if (requests.size() > 2) {
      EXPECT_EQ(header_of(requests[2], "Range"), "") << c.name;
    }
    const auto folder = fs::path(result.location).parent_path();
    EXPECT_FALSE(fs::exists(folder / ".sync-resume.part")) << c.name;
    EXPECT_FALSE(fs::exists(folder / ".sync-resume.json")) << c.name;
  }
}

// A cycle whose attempts all broke leaves the bytes for the next cycle,
// which gets a new presigned URL for the same object.
TEST(ResumableDownload, TheNextCycleContinuesWithANewSignature) {
  EngineFixture fixture;
  auto runtime = fixture.runtime();
  // With both retry counts at zero the single broken step ends the download, which leaves the five
  // bytes on disk.
  runtime.downloads.download_retry_count = 0;
  runtime.downloads.transient_retry_count = 0;
  fixture.cloud->script(URL, {broken_after_five()});
  auto broken = _download_and_store_version(runtime, PROJECT, version_of_ten_bytes());
  ASSERT_FALSE(broken.success);
  auto resume_file = runtime.storage_strategy->resume_file_path(PROJECT, version_of_ten_bytes());
  EXPECT_EQ(read_file(resume_file), "01234");
  ASSERT_TRUE(read_resume_record(resume_file));
  EXPECT_EQ(read_resume_record(resume_file)->etag, "\"e1\"");

  // Differs from the first URL only after the "?", so both name the same object and the record
  // still fits.
  const std::string next_url = "https://files.test/objects/v1?signature=second";
  fixture.cloud->script(next_url, {part("bytes 5-9/10", "\"e1\"", "56789")});
  auto resumed = _download_and_store_version(runtime, PROJECT, version_of_ten_bytes(next_url));
  ASSERT_TRUE(resumed.success) << resumed.error;
  EXPECT_EQ(read_file(resumed.location), WHOLE);
  EXPECT_EQ(header_of(fixture.cloud->request_headers_of(next_url).at(0), "Range"), "bytes=5-");
  // Kept and transferred add up to the ten bytes of the file: 5 + 5. The line has to be the last
  // one logged.
  EXPECT_NE(fixture.log.messages().back().find("resumed download for version v1 | kept=5 | transferred=5"),
            std::string::npos);
}

// Bytes kept for another object, or a record that does not fit them, are
// dropped: the download starts from byte zero.
TEST(ResumableDownload, ForeignOrDamagedLeftoversAreNotContinued) {
  struct Case {
    const char* name;
    std::string record;  // the record's text beside five kept bytes
  };
  // The good values would be objects/v1 and size 10. The first record differs in the object, the
  // second in the size, and the third breaks off in the middle of its JSON.
  const std::vector<Case> cases = {
      {"another object", R"({"object":"https://files.test/objects/v2","etag":"\"e1\"","size":10})"},
      {"another size", R"({"object":"https://files.test/objects/v1","etag":"\"e1\"","size":12})"},
      {"not a record", "{\"object\":"},
  };
  for (const auto& c : cases) {
    EngineFixture fixture;
    auto runtime = fixture.runtime();
    auto resume_file = runtime.storage_strategy->resume_file_path(PROJECT, version_of_ten_bytes());
    fs::create_directories(resume_file.parent_path());
    // If these bytes were continued, the file would begin with "xxxxx" and differ from WHOLE. The
    // unnamed stream closes at the end of the statement, so the text is on disk before the
    // download starts.
    std::ofstream(resume_file) << "xxxxx";
    // Works on a copy of the path, so resume_file itself keeps its .part ending.
    std::ofstream(fs::path(resume_file).replace_extension(".json")) << c.record;
    fixture.cloud->script(URL, {whole("\"e1\"")});
    auto result = _download_and_store_version(runtime, PROJECT, version_of_ten_bytes());
    ASSERT_TRUE(result.success) << c.name;
    EXPECT_EQ(read_file(result.location), WHOLE) << c.name;
    EXPECT_EQ(header_of(fixture.cloud->request_headers_of(URL).at(0), "Range"), "") << c.name;
  }
}

TEST(ResumableDownload, ObjectIsTheUrlWithoutItsSignature) {
  EXPECT_EQ(download_object("https://s3.test/bucket/key.zip?X-Amz-Signature=abc&X-Amz-Date=1"),
            "https://s3.test/bucket/key.zip");
  // Without a query there is nothing to cut, and the URL comes back unchanged.
  EXPECT_EQ(download_object("https://s3.test/bucket/key.zip"), "https://s3.test/bucket/key.zip");
}

}  // namespace
}  // namespace vyn_sync
