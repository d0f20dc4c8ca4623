/*
 * Asks the system once for a file's size, modification time and permission bits and converts the
 * answer to one `FileStatus` form. Windows opens a handle and turns its 1601-based ticks into Unix
 * seconds and nanoseconds, while POSIX copies the fields of `stat`. Either way `error` is cleared
 * on success and set on failure, so a caller's older value cannot be mistaken for a new one.
 */
#include "vyn_sync/platform/file_status.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>

#include <cerrno>
#endif

namespace vyn_sync::platform {

#ifdef _WIN32

namespace {

// FILETIME counts 100-nanosecond ticks since 1601-01-01 UTC.
constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;
// 134,774 days of 86,400 seconds, that is 11,644,473,600 seconds, in ticks.
constexpr std::int64_t TICKS_FROM_1601_TO_1970 = 116'444'736'000'000'000;

}  // namespace

std::optional<FileStatus> file_status(const std::filesystem::path& path, std::error_code& error) noexcept {
  // Opening for attributes only follows links (GetFileAttributesExW would
  // describe the link itself); backup semantics let a folder be opened too.
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  bool ok = GetFileInformationByHandle(file, &information) != 0;
  // Taken before CloseHandle, which may overwrite the thread's last error.
  DWORD failure = ok ? 0 : GetLastError();
  CloseHandle(file);
  if (!ok) {
    error = std::error_code(static_cast<int>(failure), std::system_category());
    return std::nullopt;
  }
  error.clear();
  std::int64_t ticks = (static_cast<std::int64_t>(information.ftLastWriteTime.dwHighDateTime) << 32 |
                        information.ftLastWriteTime.dwLowDateTime) -
                       TICKS_FROM_1601_TO_1970;
  std::int64_t seconds = ticks / TICKS_PER_SECOND;
  std::int64_t remainder = ticks % TICKS_PER_SECOND;
  // One tick before 1970 gives seconds 0 and remainder -1, which become -1 and 9,999,999, so
  // 999,999,900 ns.
  if (remainder < 0) {  // before 1970: whole seconds round down, the rest stays positive
    seconds -= 1;
    remainder += TICKS_PER_SECOND;
  }
  FileStatus status;
  status.size = static_cast<std::uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
  status.modified_seconds = seconds;
  status.modified_nanoseconds = remainder * 100;
  return status;
}

#else

std::optional<FileStatus> file_status(const std::filesystem::path& path, std::error_code& error) noexcept {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) {
    error = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  error.clear();
  FileStatus status;
  status.size = static_cast<std::uint64_t>(file.st_size);
  status.modified_seconds = static_cast<std::int64_t>(file.st_mtim.tv_sec);
  status.modified_nanoseconds = static_cast<std::int64_t>(file.st_mtim.tv_nsec);
  // The mask drops the file type: a regular file's 0100644 becomes 0644.
  status.permission_bits = static_cast<unsigned>(file.st_mode) & 07777;
  return status;
}

#endif

}  // namespace vyn_sync::platform
