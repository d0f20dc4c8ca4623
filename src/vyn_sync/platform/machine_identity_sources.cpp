/*
 * Reads a text value from the Windows registry and the host's name and hardware type, giving UTF-8
 * strings. On Windows, arguments are widened for the system's UTF-16 calls and results narrowed
 * again; POSIX takes both host fields from `uname`. What cannot be read comes back as nullopt or
 * as an empty field.
 */
#include "vyn_sync/platform/machine_identity_sources.hpp"

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#include <vector>
#else
#include <sys/utsname.h>
#endif

namespace vyn_sync::platform {

#ifdef _WIN32

namespace {

// The first call only measures and the second fills. The explicit size means no terminator is
// counted, and empty text gives an empty string.
std::wstring widen(const std::string& text) {
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(length, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

std::string narrow(const std::wstring& text) {
  int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(length, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

}  // namespace

std::optional<std::string> read_local_machine_registry_text(const std::string& key_path,
                                                            const std::string& value_name) {
  auto key = widen(key_path);
  auto name = widen(value_name);
  // The 64-bit view: a 32-bit build would otherwise read a redirected key.
  const DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY;
  DWORD size = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), flags, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // `size` is in bytes: 10 bytes make 5 characters, plus one spare that stays zero.
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), flags, nullptr, buffer.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Built from the pointer, so it ends at the first null and leaves out the terminator and
  // padding.
  return narrow(std::wstring(buffer.data()));
}

HostDescription describe_host() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  // Goes in as the capacity with the terminator, and comes back as the name's length without it.
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  HostDescription host;
  if (GetComputerNameW(name, &length)) host.node_name = narrow(std::wstring(name, length));
  if (const char* architecture = std::getenv("PROCESSOR_ARCHITECTURE")) host.hardware_type = architecture;
  return host;
}

#else

std::optional<std::string> read_local_machine_registry_text(const std::string&, const std::string&) {
  return std::nullopt;
}

HostDescription describe_host() {
  struct utsname names {};
  if (uname(&names) != 0) return {};
  return {names.nodename, names.machine};
}

#endif

}  // namespace vyn_sync::platform
