# The Windows build's libraries: static archives that scripts/build-windows
# cross-built into one prefix (VYN_WINDOWS_DEPS), plus the system libraries
# they call. Exposed through the same vyn_deps target as on Linux.
set(VYN_WINDOWS_DEPS "$ENV{VYN_WINDOWS_DEPS}" CACHE PATH "Prefix of the cross-built Windows libraries")
if(NOT EXISTS "${VYN_WINDOWS_DEPS}/lib/libcrypto.a")
  message(FATAL_ERROR "No cross-built libraries in '${VYN_WINDOWS_DEPS}': run scripts/build-windows")
endif()
find_package(Threads REQUIRED)
list(APPEND CMAKE_FIND_ROOT_PATH ${VYN_WINDOWS_DEPS})
find_package(fmt REQUIRED)

add_library(vyn_deps INTERFACE)
target_include_directories(vyn_deps INTERFACE ${VYN_WINDOWS_DEPS}/include)
# Order matters for static archives: users before what they use.
foreach(library curl zip sqlite3 sodium yaml ssl crypto)
  target_link_libraries(vyn_deps INTERFACE ${VYN_WINDOWS_DEPS}/lib/lib${library}.a)
endforeach()
target_link_libraries(vyn_deps INTERFACE fmt::fmt Threads::Threads z ws2_32 mswsock crypt32 bcrypt
  advapi32 iphlpapi secur32 mpr normaliz wldap32 userenv ole32 shell32 user32)
# The headers' static-library forms (no dllimport), Windows 10's API, and
# <windows.h> without min/max macros or the rarely used parts.
target_compile_definitions(vyn_deps INTERFACE BOOST_ASIO_NO_DEPRECATED CURL_STATICLIB SODIUM_STATIC
  YAML_DECLARE_STATIC ZIP_STATIC _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
# Boost.Asio's and Beast's headers are heavy enough to pass the object
# format's section limit in one translation unit.
target_compile_options(vyn_deps INTERFACE -Wa,-mbig-obj)
