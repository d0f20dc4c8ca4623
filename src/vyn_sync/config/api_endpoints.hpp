// Choice of the cloud API endpoint and of the brand edition.
// Thread-safe: pure functions of their arguments and the environment.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vyn_sync {

extern const std::string DEFAULT_SYNC_API_URL;
extern const std::string TEST_SYNC_API_URL;

inline constexpr const char* BRAND_ENV_VAR = "SYNC_CLIENT_BRAND";
inline constexpr const char* BRAND_MARKER_FILENAME = ".sync-client-brand";
inline constexpr const char* MOX_BRAND = "mox";

// The first candidate that is not empty once trimmed and stripped of every
// trailing "/", in that cleaned form; DEFAULT_SYNC_API_URL when none is.
std::string resolve_sync_api_url(std::initializer_list<std::string_view> candidates);
inline std::string resolve_sync_api_url(std::string_view candidate) { return resolve_sync_api_url({candidate}); }

// Whether this installation is the "mox" brand edition: SYNC_CLIENT_BRAND
// when set, else the marker file beside the installed executable.
bool is_mox_build();

// The same decision with its inputs given (tests): the brand variable, the
// running executable, and whether it runs from the build tree.
bool is_mox_build_for(const std::optional<std::string>& brand_env, const std::filesystem::path& executable,
                      bool development_run);

}  // namespace vyn_sync
