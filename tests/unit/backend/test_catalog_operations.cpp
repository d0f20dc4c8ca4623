/*
 * Checks how listing an account's projects also trims the saved selection and favorites.
 * make_backend saves login settings and builds a backend whose API manager is the fixture's fake
 * cloud, so a test fills cloud and store first, then builds, lists and reads the store back. Ids
 * the account lacks are removed only if a listing succeeded.
 */
#include <gtest/gtest.h>

#include "support/memory_credential_store.hpp"
#include "support/sync_engine_fixtures.hpp"
#include "vyn_sync/backend/sync_backend.hpp"
#include "vyn_sync/config/store.hpp"

namespace vyn_sync {
namespace {

using test_support::FakeApiManager;
using test_support::make_project;
using test_support::MemoryCredentialStore;
using test_support::TempDir;

// A backend signed in to a fake cloud through saved settings.
class BackendCatalogTest : public ::testing::Test {
 protected:
  TempDir temp;
  // Members are initialized in the order they are declared: paths needs temp, and store needs
  // paths.
  ServicePaths paths = ServicePaths::from_base_dir(temp.path());
  YamlSettingsStore store{
      SettingsStoreOptions{.credential_store = std::make_shared<MemoryCredentialStore>(), .service_paths = paths}};
  std::shared_ptr<FakeApiManager> cloud = std::make_shared<FakeApiManager>();

  std::unique_ptr<SyncBackend> make_backend() {
    SyncSettings settings;
    settings.username = "user";
    settings.password = "secret";
    settings.api_url = "https://api.test";
    settings.local_path = (temp / "store").string();
    store.save(settings);
    SyncBackendSeams seams;
    // The lambda reads cloud when a manager is asked for, so a test that swaps the fake must do it
    // before that, and the backend must not outlive the fixture.
    seams.project_manager_factories.make_api_manager = [this](const ApiCredentials&, const OptionalLogger&) {
      return std::static_pointer_cast<APIManager>(cloud);
    };
    return std::make_unique<SyncBackend>(store, std::nullopt, paths, nullptr, seams);
  }
};

TEST_F(BackendCatalogTest, ProjectListClearsTheSavedScopeEvenWhenOnlyTheSecondListingSucceeds) {
  struct Case {
    const char* what;
    std::deque<std::string> listing_errors;
    std::size_t listed;  // projects the list returns
    int listings;        // listing requests made
  };
  const std::vector<Case> cases = {
      {"first listing succeeds", {}, 1, 1},
      {"first listing fails, the access check lists again", {"listing refused"}, 0, 2},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    // A fresh fake starts the listing count at zero. The store is shared by the cases, so the
    // stale id "gone" is saved again below after the previous case removed it.
    cloud = std::make_shared<FakeApiManager>();
    cloud->projects = {make_project("p1", "Line 1")};
    cloud->next_listing_errors = test.listing_errors;
    store.save_selected_filters({"gone", "p1"}, {"siemens"}, {}, {}, false, "projects");
    store.save_favorite_project_ids({"p1", "gone"});
    auto backend = make_backend();

    EXPECT_EQ(backend->get_all_projects_list().size(), test.listed);

    EXPECT_EQ(cloud->listing_calls(), test.listings);
    auto selection = store.load_selected_filters();
    EXPECT_EQ(selection.selected_project_ids, std::vector<std::string>{"p1"});
    EXPECT_EQ(selection.selected_vendor_ids, std::vector<std::string>{"siemens"}) << "other entries stay";
    EXPECT_EQ(selection.active_filter, "projects");
    EXPECT_EQ(store.load_favorite_project_ids(), std::vector<std::string>{"p1"});
  }
}

TEST_F(BackendCatalogTest, ProjectListLeavesTheScopeAloneWhenTheAccountCannotBeListed) {
  cloud->projects_error = "listing refused";
  store.save_selected_filters({"p1"});
  auto backend = make_backend();

  // An empty list after a failure must not be taken for an account without projects, or "p1" would
  // be lost from the selection.
  EXPECT_TRUE(backend->get_all_projects_list().empty());
  EXPECT_EQ(store.load_selected_filters().selected_project_ids, std::vector<std::string>{"p1"});
}

}  // namespace
}  // namespace vyn_sync
