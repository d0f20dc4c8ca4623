#include "vyn_sync/engine/cycle/version_locations.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/sync_engine_fixtures.hpp"
#include "vyn_sync/engine/cycle/cycle_downloads.hpp"

namespace vyn_sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::DownloadStep;
using test_support::EngineFixture;
using test_support::make_project;
using test_support::make_version;
using test_support::read_file;
using test_support::url_of;

const ProjectData PROJECT = make_project("p1", "Line");

std::string location_of(const StorageStrategy& storage, const ProjectVersion& version) {
  return storage.get_version_location(PROJECT, version);
}

TEST(VersionLocationClaims, GivesEveryVersionALocationNoOtherVersionHolds) {
  EngineFixture fixture;
  auto storage = fixture.runtime().storage_strategy;
  auto a = make_version("va", "3", "t", "line.zap17");
  auto b = make_version("vb", "3", "t", "line.zap17");
  auto c = make_version("", "3", "t", "line.zap17");
  auto d = make_version("", "3", "t", "line.zap17");
  VersionLocationClaims claims;
  EXPECT_EQ(claims.claim(*storage, PROJECT, a), a) << "the first keeps the layout";
  EXPECT_EQ(claims.claim(*storage, PROJECT, b).version, "3 (vb)");
  EXPECT_EQ(claims.claim(*storage, PROJECT, c).version, "3 (2)");
  EXPECT_EQ(claims.claim(*storage, PROJECT, d).version, "3 (3)");
  EXPECT_EQ(claims.claim(*storage, PROJECT, b).version, "3 (vb-2)") << "listed twice: still its own file";

  // A stored row holds its location against other versions, not against itself.
  VersionLocationClaims next_cycle;
  next_cycle.hold_stored(location_of(*storage, a), "va");
  EXPECT_EQ(next_cycle.claim(*storage, PROJECT, b).version, "3 (vb)");
  EXPECT_EQ(next_cycle.claim(*storage, PROJECT, a), a);
}

// Claims span projects; on a share names that differ only in letter case are
// one location, and stored rows of every project are read on the first claim.
TEST(VersionLocationClaims, HoldLocationsAcrossProjectsAndFoldCaseOnShares) {
  struct Case {
    std::string first_project;
    std::string second_project;
    bool fold_case;
    std::string second_gets;  // the second project's version number as stored
  };
  const std::vector<Case> cases = {
      {"A/B", "A_B", false, "3 (vb)"}, {"Line.", "Line", false, "3 (vb)"}, {"Line", "LINE", true, "3 (vb)"},
      {"Line", "LINE", false, "3"},    {"Line", "Press", true, "3"},
  };
  EngineFixture fixture;
  auto storage = fixture.runtime().storage_strategy;
  auto a = make_version("va", "3", "t", "line.zap17");
  auto b = make_version("vb", "3", "t", "line.zap17");
  for (const auto& c : cases) {
    auto first = make_project("p1", c.first_project), second = make_project("p2", c.second_project);
    VersionLocationClaims in_one_cycle(c.fold_case);
    in_one_cycle.claim(*storage, first, a);
    EXPECT_EQ(in_one_cycle.claim(*storage, second, b).version, c.second_gets) << c.first_project << c.second_project;

    int reads = 0;
    VersionLocationClaims next_cycle(c.fold_case, [&](VersionLocationClaims& claims) {
      ++reads;
      claims.hold_stored(storage->get_version_location(first, a), "va");
    });
    EXPECT_EQ(next_cycle.claim(*storage, second, b).version, c.second_gets) << c.first_project << c.second_project;
    EXPECT_EQ(next_cycle.claim(*storage, first, a), a) << "its own stored row does not block a version";
    EXPECT_EQ(reads, 1);
  }
}

// Who may write where, given the rows stored before the cycle. Two projects
// named alike ("Line") with version 3 of one file name: a version keeps the
// folder its row records, also once the location it was kept from is free,
// and a file two versions' rows both record is written by neither.
TEST(VersionLocationClaims, OwnershipOfStoredLocations) {
  struct Row {
    std::string version_id;
    std::string folder;  // the version folder the row records
  };
  struct Case {
    std::string name;
    std::vector<Row> stored;
    std::string claimant;
    std::string gets;  // the version folder it is to write
  };
  const std::vector<Case> cases = {
      {"nothing stored", {}, "vb", "3"},
      {"its own row", {{"vb", "3"}}, "vb", "3"},
      {"another project's row", {{"va", "3"}}, "vb", "3 (vb)"},
      {"its own folder kept", {{"va", "3"}, {"vb", "3 (vb)"}}, "vb", "3 (vb)"},
      {"its own folder kept once the other is gone", {{"vb", "3 (vb)"}}, "vb", "3 (vb)"},
      {"a file both rows record", {{"va", "3"}, {"vb", "3"}}, "vb", "3 (vb)"},
      {"a file both rows record, the other one", {{"va", "3"}, {"vb", "3"}}, "va", "3 (va)"},
      {"another's row in its own folder", {{"va", "3"}, {"vc", "3 (vb)"}}, "vb", "3 (vb-2)"},
  };
  EngineFixture fixture;
  auto storage = fixture.runtime().storage_strategy;
  const ProjectData first = make_project("p1", "Line"), second = make_project("p2", "Line");
  auto version = [](const std::string& id, const std::string& folder) {
    return make_version(id, folder, "t", "line.zap17");
  };
  for (const auto& c : cases) {
    VersionLocationClaims claims(false, [&](VersionLocationClaims& held) {
      for (const auto& row : c.stored)
        held.hold_stored(
            storage->get_version_location(row.version_id == "va" ? first : second, version(row.version_id, row.folder)),
            row.version_id);
    });
    const ProjectData& owner = c.claimant == "va" ? first : second;
    EXPECT_EQ(claims.claim(*storage, owner, version(c.claimant, "3")).version, c.gets) << c.name;
  }
}

// A checkout beside a cycle: neither takes a location the other has claimed
// and not recorded yet, unless for the same version; a location is let go
// when its claims end.
TEST(VersionLocationClaims, ClaimsOfOperationsRunningTogetherKeepApart) {
  EngineFixture fixture;
  auto storage = fixture.runtime().storage_strategy;
  auto registry = std::make_shared<LocationClaimRegistry>();
  const ProjectData first = make_project("p1", "Line"), second = make_project("p2", "Line");
  auto a = make_version("va", "3", "t", "line.zap17"), b = make_version("vb", "3", "t", "line.zap17");
  auto unnamed = make_version("", "3", "t", "line.zap17");
  {
    VersionLocationClaims cycle(false, nullptr, registry);
    EXPECT_EQ(cycle.claim(*storage, first, a), a);
    VersionLocationClaims checkout(false, nullptr, registry);
    EXPECT_EQ(checkout.claim(*storage, second, b).version, "3 (vb)");
    EXPECT_EQ(checkout.claim(*storage, first, a), a) << "the same version may write its own location";
    VersionLocationClaims other(false, nullptr, registry);
    EXPECT_EQ(other.claim(*storage, first, unnamed).version, "3 (2)") << "a version without an id shares nothing";
  }
  VersionLocationClaims later(false, nullptr, registry);
  EXPECT_EQ(later.claim(*storage, second, b), b);
}

TEST(VersionLocationClaims, TwoVersionsWithOneLocationDownloadedTogetherKeepTheirOwnBytes) {
  EngineFixture fixture;
  auto a = make_version("va", "3", "2024-01-01T00:00:00Z", "line.zap17");
  auto b = make_version("vb", "3", "2024-01-02T00:00:00Z", "line.zap17");
  std::string a_bytes(300000, 'a'), b_bytes(200000, 'b');
  fixture.cloud->script(url_of("va"), {{DownloadStep::content, a_bytes, 50ms}});
  fixture.cloud->script(url_of("vb"), {{DownloadStep::content, b_bytes, 50ms}});
  VersionLocationClaims claims;
  auto summary = _download_versions_for_project(fixture.runtime(), PROJECT, {a, b}, {1, 1}, "", claims);
  ASSERT_EQ(summary.saved_versions, 2);
  auto rows = fixture.stored("p1");
  EXPECT_NE(rows["va"], rows["vb"]);
  EXPECT_EQ(read_file(rows["va"]), a_bytes);
  EXPECT_EQ(read_file(rows["vb"]), b_bytes);
  EXPECT_EQ(fs::path(rows["vb"]).parent_path().filename(), "3 (vb)");
}

}  // namespace
}  // namespace vyn_sync
