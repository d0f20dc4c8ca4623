# Every third-party library, found once and exposed through one interface target.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsDependencies.cmake)
  return()
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(Boost 1.74 REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
# systemd's readiness notification; the service runs without it elsewhere.
pkg_check_modules(SYSTEMD IMPORTED_TARGET libsystemd)
# libsmbclient is loaded at run time; only its header is needed to build.
find_path(SMBCLIENT_INCLUDE_DIR libsmbclient.h PATH_SUFFIXES samba-4.0)

add_library(vyn_deps INTERFACE)
target_link_libraries(vyn_deps INTERFACE
  Threads::Threads OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json fmt::fmt
  Boost::headers PkgConfig::SQLITE3 PkgConfig::SODIUM PkgConfig::YAML PkgConfig::CURL
  PkgConfig::LIBZIP PkgConfig::ZLIB ${CMAKE_DL_LIBS})
if(SMBCLIENT_INCLUDE_DIR)
  target_include_directories(vyn_deps INTERFACE ${SMBCLIENT_INCLUDE_DIR})
endif()
target_compile_definitions(vyn_deps INTERFACE BOOST_ASIO_NO_DEPRECATED)
if(SYSTEMD_FOUND)
  target_link_libraries(vyn_deps INTERFACE PkgConfig::SYSTEMD)
  target_compile_definitions(vyn_deps INTERFACE VYN_HAVE_SYSTEMD)
endif()
