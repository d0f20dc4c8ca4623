# Build-time settings: release version, deployment values and key material.
# Defaults are placeholders under reserved example domains; a release build
# passes the real values with -D.  Nothing secret is ever committed.

# Programs go to /usr/bin unless the prefix is chosen; the service reports
# itself packaged when it runs from there (the TLS diagnostics' flag).
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)
set(VYN_INSTALLED_BIN_DIR ${CMAKE_INSTALL_FULL_BINDIR})

set(VYN_RELEASE_VERSION "0.8.7" CACHE STRING "Release version recorded in the build (empty: 0.0.0+dev)")
set(LOG_ENCRYPTION_PUBLIC_KEY_B64 "" CACHE STRING "Built-in log encryption public key (base64); empty: installations supply the key file")
set(VYN_ENCRYPT_LOGS ON CACHE BOOL "Encrypt log files (plain logs are for development builds only)")

set(VYN_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated)
file(GLOB VYN_SETTINGS_FRAGMENTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/settings/*.cmake)
foreach(fragment IN LISTS VYN_SETTINGS_FRAGMENTS)
  include(${fragment})
endforeach()

if(VYN_ENCRYPT_LOGS)
  set(VYN_ENCRYPT_LOGS_VALUE true)
else()
  set(VYN_ENCRYPT_LOGS_VALUE false)
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in
               ${VYN_GENERATED_INCLUDE_DIR}/vyn_sync/build_settings.hpp @ONLY)
