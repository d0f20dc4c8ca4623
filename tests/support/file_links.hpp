// Making links in tests the same way on every system: symbolic links to
// files and folders, and on Windows junctions. The C++ library of the
// Windows build cannot make links, so those go through the system's calls.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include <vector>
#endif

namespace vyn_sync::test_support {

// Thrown where the system makes no links of that kind (Wine answers success
// to CreateSymbolicLink and makes nothing, and has no junctions), so a test
// can say so instead of passing without one.
struct LinksUnsupported : std::runtime_error {
  using std::runtime_error::runtime_error;
};

#ifdef _WIN32

inline void throw_last_error(const char* what, const std::filesystem::path& path) {
  throw std::filesystem::filesystem_error(what, path, {static_cast<int>(GetLastError()), std::system_category()});
}

inline void make_symbolic_link(const std::filesystem::path& target, const std::filesystem::path& link, bool folder) {
  DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) throw_last_error("cannot make link", link);
  if (GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES)
    throw LinksUnsupported("this system reports a symbolic link made but made none");
}

// A junction (mount point): a folder whose reparse data names an absolute
// target folder; no privilege is needed to make one.
inline void make_junction(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::filesystem::create_directory(link);
  std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring();
  std::wstring print = std::filesystem::absolute(target).wstring();
  const USHORT substitute_bytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
  const USHORT print_bytes = static_cast<USHORT>(print.size() * sizeof(wchar_t));
  // Reparse tag, data length and reserved (8 bytes), four name offsets and
  // lengths (8 bytes), then both names with their terminating zeros.
  std::vector<BYTE> buffer(16 + substitute_bytes + print_bytes + 2 * sizeof(wchar_t), 0);
  auto put16 = [&](size_t at, USHORT value) { memcpy(buffer.data() + at, &value, sizeof(value)); };
  DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  memcpy(buffer.data(), &tag, sizeof(tag));
  put16(4, static_cast<USHORT>(buffer.size() - 8));
  put16(8, 0);
  put16(10, substitute_bytes);
  put16(12, static_cast<USHORT>(substitute_bytes + sizeof(wchar_t)));
  put16(14, print_bytes);
  memcpy(buffer.data() + 16, substitute.c_str(), substitute_bytes);
  memcpy(buffer.data() + 16 + substitute_bytes + sizeof(wchar_t), print.c_str(), print_bytes);
  HANDLE folder = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) throw_last_error("cannot open junction folder", link);
  DWORD returned = 0;
  BOOL made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                              nullptr, 0, &returned, nullptr);
  CloseHandle(folder);
  if (!made && GetLastError() == ERROR_NOT_SUPPORTED) throw LinksUnsupported("this system makes no junctions");
  if (!made) throw_last_error("cannot make junction", link);
}

#endif

inline void make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
  make_symbolic_link(target, link, true);
#else
  std::filesystem::create_directory_symlink(target, link);
#endif
}

inline void make_file_link(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
  make_symbolic_link(target, link, false);
#else
  std::filesystem::create_symlink(target, link);
#endif
}

// Whether anything, a dangling link included, is at `path`.
inline bool entry_exists(const std::filesystem::path& path) {
#ifdef _WIN32
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  return std::filesystem::exists(std::filesystem::symlink_status(path));
#endif
}

}  // namespace vyn_sync::test_support
