/*
 * Checks the lists a project manager offers for filtering (vendors, IDEs, groups and projects) and
 * the copies it keeps of them in its database. A fake cloud supplies the answers; each listing
 * call passes them on, in tidied form for options and groups, and stores them, and the cached
 * catalog is later built from the stored copies without an API client. The tests separate a failed
 * fetch, which leaves the cache alone, from an empty answer, which replaces it. They also cover a
 * sign-in that changes while a listing is still running.
 */
#include <gtest/gtest.h>

#include "support/sync_engine_fixtures.hpp"
#include "vyn_sync/engine/project_manager.hpp"

namespace vyn_sync {
namespace {

using json = nlohmann::ordered_json;
using test_support::FakeApiManager;
using test_support::find_message;
using test_support::LogCapture;
using test_support::make_project;
using test_support::TempDir;

// A manager signed in to a fake cloud (or, with `signed_in` false, without
// an API client), its database under a temp home.
class CatalogViewsTest : public ::testing::Test {
 protected:
  // Has to stay ahead of the log, whose initializer calls temp.path(); members are built in the
  // order of declaration and destroyed in reverse.
  TempDir temp;
  LogCapture log{temp.path()};
  std::shared_ptr<FakeApiManager> cloud = std::make_shared<FakeApiManager>();

  // Managers made here share the same fake cloud and the same home folder, so a second manager
  // finds what an earlier one saved. The cloud pointer is handed out as it is, which lets a test
  // change the answers before or after the manager is built.
  std::unique_ptr<ProjectManager> make(bool signed_in = true) {
    // The factory captures the fixture, so the manager must not outlive the test that made it.
    CollaboratorFactories factories{
        .make_api_manager = [this](const ApiCredentials&, const OptionalLogger&) -> std::shared_ptr<APIManager> {
          return cloud;
        }};
    ApiCredentials credentials{.username = signed_in ? "user" : "",
                               .password = signed_in ? "secret" : "",
                               .auth_token = "",
                               .api_url = "https://api.test"};
    return std::make_unique<ProjectManager>(credentials, StorageConfig{}, log.logger(),
                                            ServicePaths::from_base_dir(temp / "home"), nullptr, factories);
  }
};

// Builds a group whose full path is a slash and the name exactly as given, spaces included. The
// system flag is set so that a test can show it missing from the returned view.
Group group(const std::string& id, const std::string& name, std::vector<Group> children = {},
            std::vector<std::string> full_paths = {}) {
  return {.group_id = id,
          .name = name,
          .group_type = "FOLDER",
          .parent_group_id = "",
          .is_system_group = true,
          .full_path = "/" + name,
          .full_paths = std::move(full_paths),
          .sub_groups = std::move(children)};
}

// Names and ids arrive as parallel lists, so position is what ties them together. Dropping a blank
// id without its name would shift each later name onto the wrong id.
TEST_F(CatalogViewsTest, VendorOptionsArePairedTrimmedAndCached) {
  struct Case {
    const char* what;
    json fetched;
    json expected;
  };
  // In the second case one vendor name meets two ids, so "orphan" goes, and three IDE names meet
  // two ids, so "extra" goes. The two pairs of lists are cut independently of each other.
  const std::vector<Case> cases = {
      {"blank id dropped with its name",
       {{"ides", json::array()},
        {"vendors", {"A", "X", "B"}},
        {"vendor_ids", {"a", " ", "b"}},
        {"ide_config_ids", json::array()}},
       {{"ides", json::array()},
        {"vendors", {"A", "B"}},
        {"vendor_ids", {"a", "b"}},
        {"ide_config_ids", json::array()}}},
      {"texts trimmed, lists paired as far as the shorter goes",
       {{"ides", {" TIA v18 ", "TwinCAT", "extra"}},
        {"vendors", {" Siemens "}},
        {"vendor_ids", {" siemens ", "orphan"}},
        {"ide_config_ids", {" tia-18 ", "twincat-3"}}},
       {{"ides", {"TIA v18", "TwinCAT"}},
        {"vendors", {"Siemens"}},
        {"vendor_ids", {"siemens"}},
        {"ide_config_ids", {"tia-18", "twincat-3"}}}},
      {"an error status's two-key answer becomes the four empty lists",
       {{"ides", json::array()}, {"vendors", json::array()}},
       {{"ides", json::array()},
        {"vendors", json::array()},
        {"vendor_ids", json::array()},
        {"ide_config_ids", json::array()}}},
  };
  auto manager = make();
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    // Puts known old options into the cache before each case, so that a fetch which failed to save
    // would show up as "stale" in the last comparison.
    manager->project_database()->save_filter_options({{"vendor_ids", {"stale"}}, {"vendors", {"Stale"}}});
    cloud->vendor_options = test.fetched;
    EXPECT_EQ(manager->get_vendors_filters_list(), test.expected);
    EXPECT_EQ(manager->project_database()->get_filter_options(), test.expected);
  }
}

// A failed fetch answers with empty lists and logs the reason instead of throwing, while the
// options, groups and projects saved earlier survive for the cached catalog. The set of accessible
// ids is treated the other way: it is dropped, because it describes what the account may reach
// now.
TEST_F(CatalogViewsTest, FailedFetchesAnswerEmptyAndKeepTheCache) {
  auto manager = make();
  const json cached_options = {{"ides", json::array()},
                               {"vendors", {"Siemens"}},
                               {"vendor_ids", {"siemens"}},
                               {"ide_config_ids", json::array()}};
  const json cached_groups = json::array({{{"id", "g1"}, {"name", "Plant"}}});
  manager->project_database()->save_filter_options(cached_options);
  manager->project_database()->save_group_catalog(cached_groups);
  manager->project_database()->save_project(make_project("p1", "Line 1"));
  cloud->vendors_error = "vendors unreachable";
  cloud->groups_error = "groups unreachable";
  cloud->projects_error = "projects refused";
  // Gives the manager an access set to lose; without it the check for a missing set would pass
  // even if the failure path never touched it.
  manager->_set_accessible_project_ids(std::set<std::string>{"p1"});

  EXPECT_EQ(manager->get_vendors_filters_list(),
            json::parse(R"({"ides":[],"vendors":[],"vendor_ids":[],"ide_config_ids":[]})"));
  EXPECT_EQ(manager->get_groups_list(), json::array());
  EXPECT_TRUE(manager->get_all_projects_list().empty());

  EXPECT_EQ(manager->project_database()->get_filter_options(), cached_options);
  EXPECT_EQ(manager->project_database()->get_group_catalog(), cached_groups);
  EXPECT_EQ(manager->project_database()->get_projects().size(), 1u);
  EXPECT_FALSE(manager->_accessible_project_ids()) << "a failed listing leaves no stale access set";
  auto messages = log.messages();
  EXPECT_GE(find_message(messages, "Failed to fetch supported filter options: vendors unreachable"), 0);
  EXPECT_GE(find_message(messages, "Failed to fetch group options: groups unreachable"), 0);
  EXPECT_GE(find_message(messages, "Failed to fetch project filter options: projects refused"), 0);
}

TEST_F(CatalogViewsTest, GroupTreeKeepsItsDepthAndIsCachedAsReturned) {
  auto leaf = group(" g2 ", " Line 1 ", {}, {"/Plant/Line 1", "  ", ""});
  leaf.parent_group_id = " g1 ";
  cloud->resource_groups = {group("g1", "Plant", {leaf}), group("g3", "Office")};
  auto manager = make();

  auto groups = manager->get_groups_list();

  const json expected_leaf = {{"id", "g2"},
                              {"name", "Line 1"},
                              {"parent_id", "g1"},
                              {"group_type", "FOLDER"},
                              {"full_path", "/ Line 1"},
                              {"full_paths", {"/Plant/Line 1"}},
                              {"children", json::array()}};
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0]["id"], "g1");
  EXPECT_EQ(groups[0]["children"], json::array({expected_leaf}));
  EXPECT_EQ(groups[1]["name"], "Office") << "roots stay in cloud order";
  EXPECT_FALSE(groups[0].contains("is_system_group"));
  // The cache holds the returned view, children included, and not the raw groups of the cloud.
  EXPECT_EQ(manager->project_database()->get_group_catalog(), groups);

  cloud->resource_groups.clear();  // what an error status answers
  EXPECT_EQ(manager->get_groups_list(), json::array());
  EXPECT_EQ(manager->project_database()->get_group_catalog(), json::array()) << "an empty answer replaces the cache";
}

// The returned list is the cloud's own, with the padded id " p1 " and the project without an id
// still in it. The access set is stricter: ids are trimmed and the empty one is left out, giving
// p1 and p2.
TEST_F(CatalogViewsTest, ProjectListingSavesProjectsAndFillsTheAccessibleIds) {
  cloud->projects = {make_project(" p1 ", "Line 1"), make_project("", "nameless id"), make_project("p2", "Line 2")};
  auto manager = make();

  EXPECT_EQ(manager->get_all_projects_list(), cloud->projects);
  EXPECT_EQ(manager->_accessible_project_ids(), (std::set<std::string>{"p1", "p2"}));
  // Both results come from one listing; reading the set afterwards asks the cloud for nothing
  // more.
  EXPECT_EQ(cloud->listing_calls(), 1);
  // The fake cloud still holds projects here, so the empty answer comes from the missing sign-in
  // and not from an empty listing.
  EXPECT_TRUE(make(false)->get_all_projects_list().empty());
}

// A sign-in change while the previous account's listing is under way: that
// listing is neither the new account's access nor its project cache.
TEST_F(CatalogViewsTest, AListingOvertakenByASignInChangeIsNotKeptForTheNewAccount) {
  auto other_cloud = std::make_shared<FakeApiManager>();
  cloud->projects = {make_project("old-1", "Old account's project")};
  other_cloud->projects = {make_project("new-1", "New account's project")};
  // The user name decides which fake answers, so the account a project came from can be read from
  // its id.
  CollaboratorFactories factories{
      .make_api_manager = [&](const ApiCredentials& credentials, const OptionalLogger&) -> std::shared_ptr<APIManager> {
        return credentials.username == "old" ? cloud : other_cloud;
      }};
  auto signed_in_as = [](const std::string& user, const std::string& api_url) {
    return ApiCredentials{.username = user, .password = "secret", .auth_token = "", .api_url = api_url};
  };
  ProjectManager manager(signed_in_as("old", "https://api.test"), StorageConfig{}, log.logger(),
                         ServicePaths::from_base_dir(temp / "home"), nullptr, factories);
  // Changes the sign-in in the middle of the old account's listing, so update_config has to be
  // callable while a listing is under way. The lookup below must then discard "old-1" and list
  // again with the new client.
  cloud->during_listing = [&] { manager.update_config(signed_in_as("new", "https://api.test"), StorageConfig{}); };

  EXPECT_EQ(manager.get_accessible_project_ids(), (std::set<std::string>{"new-1"}));
  EXPECT_EQ(manager.get_all_projects_list(), other_cloud->projects);
  // The database is the same before and after the switch, so a late save of the overtaken listing
  // would appear here as a second row.
  auto cached = manager.project_database()->get_projects();
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0]["id"], "new-1");

  // A deployment switch is the same change; one that overtakes every
  // listing ends in an error, never in the overtaken answer.
  std::string api_url = "https://api.test";
  // Lengthens the address on each listing (".../next", then ".../next/next"), because an update
  // with unchanged settings would not count as a change. Each retry is therefore overtaken as
  // well, until the manager gives up.
  other_cloud->during_listing = [&] {
    api_url += "/next";
    manager.update_config(signed_in_as("new", api_url), StorageConfig{});
  };
  // The inner catch compares the message and throws again, so that the outer macro still sees the
  // exception and its type.
  EXPECT_THROW(
      {
        try {
          // The ids are already known from the calls above, so the argument has to bring about a
          // fresh listing; otherwise the hook would not run and nothing would be thrown.
          manager.get_accessible_project_ids(true);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "The sign-in changed while the account's projects were listed");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(manager._accessible_project_ids(), std::nullopt);
}

// The first manager goes out of scope before the second opens the same home, so what the second
// knows can only come from the database.
TEST_F(CatalogViewsTest, CachedCatalogNeedsNoApiClientAndNamesWhatItKnows) {
  {
    auto online = make();
    cloud->vendor_options = {{"ides", {"TIA v18"}},
                             {"vendors", {"Siemens", "Blank"}},
                             {"vendor_ids", {"siemens", " "}},
                             {"ide_config_ids", {"tia-18"}}};
    cloud->resource_groups = {group("g1", "Plant", {group("g2", "Line")})};
    online->get_vendors_filters_list();
    online->get_groups_list();
    auto known = make_project("p2", "Alpha");
    known.ide = "siemens";
    known.ide_version = "tia-18";
    known.group_id = "g2";
    // Refers to a vendor and an IDE that the cached options do not contain. Such a project stays
    // in the catalog with empty names instead of being dropped.
    auto unknown = make_project("p1", "Beta");
    unknown.ide = "gone-vendor";
    unknown.ide_version = "gone-ide";
    online->project_database()->save_project(unknown);
    online->project_database()->save_project(known);
  }
  auto offline = make(false);
  // Makes sure that the catalog below cannot have been fetched.
  ASSERT_FALSE(offline->api_manager());

  auto catalog = offline->get_cached_filter_catalog();

  EXPECT_EQ(catalog["ide_filters"], json::array({{{"id", "tia-18"}, {"name", "TIA v18"}}}));
  EXPECT_EQ(catalog["vendor_filters"], json::array({{{"id", "siemens"}, {"name", "Siemens"}}}));
  ASSERT_EQ(catalog["project_filters"].size(), 2u);
  // "Alpha" leads although it was saved last and has the higher id, so neither save order nor id
  // order decides. Its vendor and IDE names are not part of the project; they are looked up in the
  // cached options by id.
  EXPECT_EQ(catalog["project_filters"][0], json({{"id", "p2"},
                                                 {"name", "Alpha"},
                                                 {"vendor_id", "siemens"},
                                                 {"ide_config_id", "tia-18"},
                                                 {"updated_time", ""},
                                                 {"group_id", "g2"},
                                                 {"vendor_name", "Siemens"},
                                                 {"ide_name", "TIA v18"}}));
  EXPECT_EQ(catalog["project_filters"][1]["vendor_name"], "");
  EXPECT_EQ(catalog["project_filters"][1]["ide_name"], "");
  EXPECT_EQ(catalog["group_filters"][0]["children"][0]["id"], "g2");
}

TEST_F(CatalogViewsTest, ClearingTheCacheEmptiesTheCachedCatalog) {
  auto manager = make();
  cloud->projects = {make_project("p1", "Line 1")};
  cloud->vendor_options = {{"vendors", {"Siemens"}}, {"vendor_ids", {"siemens"}}};
  cloud->resource_groups = {group("g1", "Plant")};
  manager->get_all_projects_list();
  manager->get_vendors_filters_list();
  manager->get_groups_list();
  // Shows that the catalog was filled; otherwise the empty one expected after clearing would prove
  // nothing.
  ASSERT_EQ(manager->get_cached_filter_catalog()["project_filters"].size(), 1u);

  // Clears the vendor options and the group tree along with the projects, as the four empty lists
  // below require.
  manager->clear_project_cache();

  EXPECT_EQ(manager->get_cached_filter_catalog(),
            json::parse(R"({"ide_filters":[],"vendor_filters":[],"project_filters":[],"group_filters":[]})"));
}

}  // namespace
}  // namespace vyn_sync
