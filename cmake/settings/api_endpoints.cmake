# Cloud API base URLs of the production and test deployments. The defaults are
# placeholders under a reserved example domain; release builds pass real ones.
set(DEFAULT_SYNC_API_URL "https://api.sync.example.com" CACHE STRING "Production API base URL (https://api.…, no trailing slash)")
set(TEST_SYNC_API_URL "https://api.test.sync.example.com" CACHE STRING "Test API base URL (https://api.…, no trailing slash)")
configure_file(${CMAKE_SOURCE_DIR}/cmake/settings/api_endpoints.hpp.in
               ${VYN_GENERATED_INCLUDE_DIR}/vyn_sync/api_endpoint_settings.hpp @ONLY)
