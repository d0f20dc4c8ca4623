#include "vyn_sync/platform/file_replace.hpp"

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vyn_sync::platform {

namespace fs = std::filesystem;

namespace {

fs::path temporary_sibling(const fs::path& path) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::random_device random;
  std::string suffix;
  for (int i = 0; i < 12; ++i) suffix.push_back(HEX[random() % 16]);
  return path.parent_path() / ("." + path.filename().string() + ".tmp-" + suffix);
}

[[noreturn]] void fail(int error, const fs::path& path, const char* step) {
  throw std::system_error(error, std::generic_category(), "Cannot write " + path.string() + " (" + step + ")");
}

}  // namespace

#ifdef _WIN32

// Windows has no permission modes here; the folder's access list applies.
void replace_file_contents(const fs::path& path, std::string_view content, unsigned /*new_file_mode*/) {
  auto temporary = temporary_sibling(path);
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail(static_cast<int>(GetLastError()), path, "create");
  DWORD written = 0;
  bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
            written == content.size() && FlushFileBuffers(file);
  DWORD error = GetLastError();
  CloseHandle(file);
  // MOVEFILE_WRITE_THROUGH returns only once the rename is on the disk.
  if (ok && !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    error = GetLastError();
  }
  if (!ok) {
    DeleteFileW(temporary.c_str());
    fail(static_cast<int>(error), path, "write");
  }
}

#else

namespace {

// Owns the temporary file until it has been renamed into place.
class TemporaryFile {
 public:
  TemporaryFile(fs::path path, mode_t mode) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  // Closes the descriptor; false (errno set) when the close reports an error.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  void mark_renamed() { renamed_ = true; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool renamed_ = false;
};

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    content.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Makes the rename itself durable; a folder that cannot be synced is no error.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

void replace_file_contents(const fs::path& path, std::string_view content, unsigned new_file_mode) {
  struct stat existing {};
  bool had_file = ::stat(path.c_str(), &existing) == 0;
  mode_t mode = had_file ? (existing.st_mode & 07777) : static_cast<mode_t>(new_file_mode);
  TemporaryFile temporary(temporary_sibling(path), mode);
  if (!temporary.is_open()) fail(errno, path, "create");
  if (had_file && ::fchmod(temporary.fd(), mode) != 0) fail(errno, path, "mode");
  if (!write_all(temporary.fd(), content)) fail(errno, path, "write");
  if (::fsync(temporary.fd()) != 0) fail(errno, path, "sync");
  if (!temporary.close()) fail(errno, path, "close");
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) fail(errno, path, "rename");
  temporary.mark_renamed();
  sync_folder(path.parent_path());
}

#endif

}  // namespace vyn_sync::platform
