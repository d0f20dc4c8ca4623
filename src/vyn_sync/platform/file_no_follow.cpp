/*
 * Reads the start of a file into memory and reports each failure as an outcome instead of an
 * exception. The POSIX version opens once and takes type, owner, mode and content from that one
 * descriptor. The Windows version asks for the entry's type by path and then reads it through a
 * stream. In both, the result starts as missing and becomes read only at the end.
 */
#include "vyn_sync/platform/file_no_follow.hpp"

#include <cerrno>
#include <fstream>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vyn_sync::platform {

#ifdef _WIN32

// Links need privileges to create on Windows and files carry access lists,
// not modes: the file is read as it is.
NoFollowFile read_file_no_follow(const std::filesystem::path& path, std::size_t max_bytes) noexcept {
  NoFollowFile file;
  std::error_code error;
  auto status = std::filesystem::symlink_status(path, error);
  if (error || status.type() == std::filesystem::file_type::not_found) return file;
  if (status.type() == std::filesystem::file_type::symlink) return {NoFollowRead::link, "", false, std::nullopt};
  if (status.type() != std::filesystem::file_type::regular) return {NoFollowRead::not_regular, "", false, std::nullopt};
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {NoFollowRead::unreadable, "", false, std::nullopt};
    file.content.resize(max_bytes);
    in.read(file.content.data(), static_cast<std::streamsize>(max_bytes));
    // Shrinks the buffer to what was actually read, since a short file leaves the rest as zero
    // bytes.
    file.content.resize(static_cast<std::size_t>(in.gcount()));
  } catch (...) {
    return {NoFollowRead::unreadable, "", false, std::nullopt};
  }
  file.outcome = NoFollowRead::read;
  file.owned_by_process = true;
  return file;
}

#else

NoFollowFile read_file_no_follow(const std::filesystem::path& path, std::size_t max_bytes) noexcept {
  NoFollowFile file;
  // O_NONBLOCK: a FIFO planted in its place must not hang the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return file;
    // ELOOP is how O_NOFOLLOW refuses a link as the last component.
    file.outcome = errno == ELOOP ? NoFollowRead::link : NoFollowRead::unreadable;
    return file;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    file.outcome = NoFollowRead::unreadable;
    return file;
  }
  // Set before the type check, so a not_regular result carries the owner and mode too.
  file.owned_by_process = info.st_uid == ::geteuid();
  file.permission_bits = static_cast<unsigned>(info.st_mode & 07777);
  // Folders, FIFOs and devices can be opened this way, so they are turned away here before a read
  // is tried.
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    file.outcome = NoFollowRead::not_regular;
    return file;
  }
  try {
    // The whole limit is allocated up front, so max_bytes should stay small. An allocation failure
    // must be caught because the function is noexcept.
    file.content.resize(max_bytes);
  } catch (...) {
    ::close(fd);
    file.outcome = NoFollowRead::unreadable;
    return file;
  }
  std::size_t filled = 0;
  // One read may return less than asked. With a limit of 4096 and a 100-byte file, the first read
  // gives 100, the second gives 0 and ends the loop, and the content is cut to 100.
  while (filled < max_bytes) {
    ssize_t got = ::read(fd, file.content.data() + filled, max_bytes - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      // Drops the part already read, so a failed result never carries content.
      file.content.clear();
      file.outcome = NoFollowRead::unreadable;
      return file;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  file.content.resize(filled);
  // A file longer than max_bytes ends here too, cut at the limit; a caller that must notice this
  // can ask for one byte more than it accepts.
  file.outcome = NoFollowRead::read;
  return file;
}

#endif

}  // namespace vyn_sync::platform
