/*
 * Keeps one system file descriptor for adding bytes at the end of a file and for cutting a
 * half-finished write off again. Two sets of small functions, one for Windows and one for POSIX,
 * give the system calls the same signatures, so the class methods are written once on top of them.
 * The descriptor is the only state, and -1 means no file. To undo a failed write, the caller must
 * have read the size before writing.
 */
#include "vyn_sync/platform/append_file.hpp"

#include <cerrno>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vyn_sync::platform {

namespace {

// Must run straight after the failed call, before another call can overwrite errno.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

#ifdef _WIN32

int open_for_append(const std::filesystem::path& path, unsigned /*new_file_mode*/) {
  // The read and write permission flags only say the file is not read-only.
  return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

// _write takes an unsigned int count; write in pieces that fit it.
long long write_some(int descriptor, const char* data, std::size_t count) {
  // 1 GiB also fits the int that _write returns, so a large count cannot come back negative and
  // pass for a failure.
  constexpr std::size_t LARGEST_PIECE = 1u << 30;
  return _write(descriptor, data, static_cast<unsigned>(count < LARGEST_PIECE ? count : LARGEST_PIECE));
}

long long current_size(int descriptor) { return _filelengthi64(descriptor); }

// _chsize_s returns an error number instead of -1, so it is mapped to the convention of ftruncate;
// errno is set as well, for last_error.
int cut_to(int descriptor, std::uint64_t size) {
  return _chsize_s(descriptor, static_cast<long long>(size)) == 0 ? 0 : -1;
}

void close_descriptor(int descriptor) { (void)_close(descriptor); }

#else

int open_for_append(const std::filesystem::path& path, unsigned new_file_mode) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(new_file_mode));
}

long long write_some(int descriptor, const char* data, std::size_t count) { return ::write(descriptor, data, count); }

long long current_size(int descriptor) {
  struct stat status {};
  return ::fstat(descriptor, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

int cut_to(int descriptor, std::uint64_t size) { return ::ftruncate(descriptor, static_cast<off_t>(size)); }

void close_descriptor(int descriptor) { (void)::close(descriptor); }

#endif

}  // namespace

AppendFile::~AppendFile() { close(); }

AppendFile::AppendFile(AppendFile&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    // Without this the descriptor held so far would leak; the self check keeps a self-move from
    // closing its own file.
    close();
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

std::error_code AppendFile::open(const std::filesystem::path& path, unsigned new_file_mode) noexcept {
  close();
  descriptor_ = open_for_append(path, new_file_mode);
  return descriptor_ < 0 ? last_error() : std::error_code();
}

std::error_code AppendFile::write_all(std::string_view bytes) noexcept {
  if (descriptor_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  while (!bytes.empty()) {
    long long written = write_some(descriptor_, bytes.data(), bytes.size());
    if (written < 0) {
      // Interrupted before any byte was taken, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return last_error();
    }
    // If 60 of 100 bytes were taken, the next round offers the last 40.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::error_code AppendFile::truncate(std::uint64_t size) noexcept {
  if (descriptor_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  return cut_to(descriptor_, size) == 0 ? std::error_code() : last_error();
}

std::optional<std::uint64_t> AppendFile::size() const noexcept {
  if (descriptor_ < 0) return std::nullopt;
  long long size = current_size(descriptor_);
  if (size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

void AppendFile::close() noexcept {
  // The member becomes -1 before the descriptor is closed, so a second close or the destructor
  // cannot close a number the system has since given to another file.
  if (descriptor_ >= 0) close_descriptor(std::exchange(descriptor_, -1));
}

}  // namespace vyn_sync::platform
