#include "vyn_sync/logging/rotating_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <system_error>

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {
fs::path with_suffix(const fs::path& path, int index) { return fs::path(path.string() + "." + std::to_string(index)); }
}  // namespace

RotatingFile::RotatingFile(fs::path path, std::uint64_t max_bytes, int backup_count)
    : path_(std::move(path)), max_bytes_(max_bytes), backup_count_(backup_count) {
  open();
}

RotatingFile::~RotatingFile() {
  if (fd_ >= 0) ::close(fd_);
}

void RotatingFile::open() {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open log file " + path_.string());
}

void RotatingFile::write_record(const std::string& record) {
  try {
    std::string line = make_line(record);
    if (max_bytes_ > 0) {
      struct stat info {};
      std::uint64_t size = (fd_ >= 0 && ::fstat(fd_, &info) == 0) ? static_cast<std::uint64_t>(info.st_size) : 0;
      if (size + line.size() >= max_bytes_) rotate();
    }
    append(line);
  } catch (const std::exception& error) {
    std::cerr << "Logging error: " << error.what() << std::endl;
  }
}

void RotatingFile::rotate() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::error_code ignored;
  if (backup_count_ > 0) {
    for (int i = backup_count_ - 1; i >= 1; --i) {
      if (fs::exists(with_suffix(path_, i), ignored)) {
        fs::remove(with_suffix(path_, i + 1), ignored);
        fs::rename(with_suffix(path_, i), with_suffix(path_, i + 1), ignored);
      }
    }
    fs::remove(with_suffix(path_, 1), ignored);
    if (fs::exists(path_, ignored)) fs::rename(path_, with_suffix(path_, 1), ignored);
  }
  open();
}

void RotatingFile::append(const std::string& line) {
  if (fd_ < 0) open();
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(fd_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot write log file " + path_.string());
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace vyn_sync
