/*
 * Opens a file or folder just long enough to ask the system to flush it, then closes it again. The
 * two flushes treat failure differently: a file that cannot be flushed throws through fail, while
 * a folder's result is dropped. A caller that renames a file into place flushes the file first and
 * its folder afterwards.
 */
#include "vyn_sync/platform/disk_flush.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vyn_sync::platform {

namespace {

[[noreturn]] void fail(std::error_code error, const std::filesystem::path& path, const char* step) {
  throw std::system_error(error, "Cannot flush " + path.string() + " to disk (" + step + ")");
}

}  // namespace

#ifdef _WIN32

void flush_file_to_disk(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    fail(std::error_code(static_cast<int>(GetLastError()), std::system_category()), path, "open");
  bool flushed = FlushFileBuffers(file);
  // Read before CloseHandle, which may overwrite the thread's last error; the value matters only
  // when the flush failed.
  DWORD error = GetLastError();
  CloseHandle(file);
  if (!flushed) fail(std::error_code(static_cast<int>(error), std::system_category()), path, "flush");
}

// A folder cannot be flushed on its own here; NTFS journals the rename.
void flush_folder_to_disk(const std::filesystem::path&) noexcept {}

#else

void flush_file_to_disk(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(std::error_code(errno, std::generic_category()), path, "open");
  int result;
  // A signal can interrupt fsync before it finishes, so EINTR means try again, not failure.
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  // Saved because close may change errno before the exception is built.
  int error = errno;
  ::close(fd);
  if (result != 0) fail(std::error_code(error, std::generic_category()), path, "fsync");
}

void flush_folder_to_disk(const std::filesystem::path& folder) noexcept {
  // parent_path() of a bare file name is empty, which stands for the current directory here.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

#endif

}  // namespace vyn_sync::platform
