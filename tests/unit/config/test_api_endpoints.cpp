#include "vyn_sync/config/api_endpoints.hpp"

#include <gtest/gtest.h>

#include "support/file_helpers.hpp"
#include "support/temp_dir.hpp"

namespace vyn_sync {
namespace {

using test_support::TempDir;
using test_support::write_file;

TEST(ApiEndpoints, TheFirstUsableCandidateWinsInItsCleanedForm) {
  EXPECT_EQ(resolve_sync_api_url({"", "  /// ", " https://api.one.example.com// ", "https://api.two.example.com"}),
            "https://api.one.example.com");
  EXPECT_EQ(resolve_sync_api_url({" ", "/"}), DEFAULT_SYNC_API_URL);
  EXPECT_EQ(resolve_sync_api_url(""), DEFAULT_SYNC_API_URL);
  EXPECT_TRUE(DEFAULT_SYNC_API_URL.starts_with("https://api."));
  EXPECT_TRUE(TEST_SYNC_API_URL.starts_with("https://api."));
}

TEST(ApiEndpoints, TheBrandVariableDecidesBeforeTheMarkerFile) {
  TempDir dir;
  auto executable = dir / "sync-service";
  write_file(dir / BRAND_MARKER_FILENAME, "\xEF\xBB\xBF MOX \n");
  const struct {
    std::optional<std::string> brand;
    bool development_run;
    bool expected;
  } cases[] = {
      {" MOX ", true, true},        // the variable wins over everything
      {"standard", false, false},   // any other word: not the edition, whatever the marker says
      {std::nullopt, false, true},  // no variable: the marker beside the installed program
      {"   ", false, true},         // a blank variable counts as unset
      {std::nullopt, true, false},  // a development run ignores the marker
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_mox_build_for(c.brand, executable, c.development_run), c.expected)
        << c.brand.value_or("<unset>") << " development=" << c.development_run;
  }
  EXPECT_FALSE(is_mox_build_for(std::nullopt, dir / "elsewhere" / "sync-service", false)) << "no marker file";
}

}  // namespace
}  // namespace vyn_sync
