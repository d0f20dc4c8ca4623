/*
 * Picks the API address and decides whether the mox edition runs. The inputs of the brand decision
 * are gathered in one function and passed to another that holds the rules. A non-blank variable
 * settles it, and the marker file is read only for a known executable outside the build tree.
 */
#include "vyn_sync/config/api_endpoints.hpp"

#include "vyn_sync/api_endpoint_settings.hpp"
#include "vyn_sync/platform/default_layout.hpp"
#include "vyn_sync/platform/executable_path.hpp"
#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/whole_files.hpp"

namespace vyn_sync {

const std::string DEFAULT_SYNC_API_URL = build_settings::DEFAULT_SYNC_API_URL;
const std::string TEST_SYNC_API_URL = build_settings::TEST_SYNC_API_URL;

std::string resolve_sync_api_url(std::initializer_list<std::string_view> candidates) {
  for (auto candidate : candidates) {
    auto cleaned = trim_trailing_slashes(candidate);
    if (!cleaned.empty()) return cleaned;
  }
  return DEFAULT_SYNC_API_URL;
}

namespace {

std::string read_brand_marker(const std::filesystem::path& file) {
  auto text = read_trimmed_text_file(file);
  static const std::string BOM = "\xEF\xBB\xBF";
  // With the mark left in front, the text would not equal the brand; the second trim drops blanks
  // that stood behind it.
  if (text.rfind(BOM, 0) == 0) text = trim(text.substr(BOM.size()));
  return to_lower(text);
}

bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // Compares path text without reading the disk: "/b/out/app" against "/b/out" gives "app",
  // inside; "/b/x" gives "../x", outside.
  auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

bool is_mox_build_for(const std::optional<std::string>& brand_env, const std::filesystem::path& executable,
                      bool development_run) {
  if (brand_env) {
    auto brand = to_lower(trim(*brand_env));
    // Another brand's name answers false here without a look at the marker; a blank value counts
    // as unset.
    if (!brand.empty()) return brand == MOX_BRAND;
  }
  if (development_run || executable.empty()) return false;
  return read_brand_marker(executable.parent_path() / BRAND_MARKER_FILENAME) == MOX_BRAND;
}

bool is_mox_build() {
  auto executable = platform::current_executable_path();
  bool development_run = executable.empty() || inside(executable, build_settings::BUILD_TREE_DIR);
  return is_mox_build_for(platform::get_env(BRAND_ENV_VAR), executable, development_run);
}

}  // namespace vyn_sync
