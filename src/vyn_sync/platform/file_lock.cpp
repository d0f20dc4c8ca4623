/*
 * Takes an exclusive lock through an open handle and keeps that handle in a FileLock, so closing
 * it is what unlocks. try_lock_file opens the file, tries the lock once without waiting, and then
 * either writes its note and hands the handle over, or reads the holder's note and closes. Each
 * handle has one owner at a time: moves empty the source, and release does nothing on an empty
 * object. The Windows and POSIX halves follow the same steps with their own system calls.
 */
#include "vyn_sync/platform/file_lock.hpp"

#include <cerrno>
#include <string_view>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace vyn_sync::platform {

FileLock::~FileLock() { release(); }

// The source is left at INVALID, so its destructor does not close the handle that now belongs to
// this object.
FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, INVALID)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  // Without this test, assigning an object to itself would release the very lock it should keep.
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, INVALID);
  }
  return *this;
}

#ifdef _WIN32

void FileLock::release() noexcept {
  if (handle_ == INVALID) return;
  CloseHandle(std::exchange(handle_, INVALID));  // closing the handle drops its lock
}

namespace {

std::string read_note(HANDLE file) {
  char buffer[256];
  DWORD read = 0;
  // The zero offset makes the read start at the beginning of the file, where the note is.
  OVERLAPPED from_start{};
  if (!ReadFile(file, buffer, sizeof buffer, &read, &from_start)) return "";
  return std::string(buffer, read);
}

}  // namespace

FileLockAttempt try_lock_file(const std::filesystem::path& path, const std::string& note, unsigned /*new_file_mode*/) {
  FileLockAttempt attempt;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    attempt.error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return attempt;
  }
  // One byte far beyond the note locks the file without keeping others from reading the note.
  OVERLAPPED region{};
  // Windows lets a range past the end of the file be locked, and doing so does not make the file
  // grow.
  region.Offset = 0xFFFFFFF0u;
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &region)) {
    DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION) {
      attempt.held_by_other = true;
      // Read while the file is still open here; the handle is closed just below.
      attempt.holder_note = read_note(file);
    } else {
      attempt.error = std::error_code(static_cast<int>(error), std::system_category());
    }
    CloseHandle(file);
    return attempt;
  }
  DWORD written = 0;
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  // Cuts the previous holder's note away, so a shorter new one leaves no old text behind it.
  SetEndOfFile(file);
  WriteFile(file, note.data(), static_cast<DWORD>(note.size()), &written, nullptr);
  attempt.lock = FileLock(file);
  return attempt;
}

#else

// The file and its note stay on the disk, so finding a note does not mean that the lock is held.
void FileLock::release() noexcept {
  if (handle_ == INVALID) return;
  ::close(std::exchange(handle_, INVALID));  // closing the descriptor drops its lock
}

namespace {

std::string read_note(int descriptor) {
  // A longer note is cut to its first 256 bytes.
  char buffer[256];
  ssize_t read = ::pread(descriptor, buffer, sizeof buffer, 0);
  return read > 0 ? std::string(buffer, static_cast<size_t>(read)) : "";
}

// The note is a courtesy for the next one to try: a failure to write it is no error.
void write_note(int descriptor, std::string_view note) {
  if (::ftruncate(descriptor, 0) != 0) return;
  while (!note.empty()) {
    ssize_t written = ::pwrite(descriptor, note.data(), note.size(), 0);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    note.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

FileLockAttempt try_lock_file(const std::filesystem::path& path, const std::string& note, unsigned new_file_mode) {
  FileLockAttempt attempt;
  // There is no O_TRUNC because the file may belong to a holder whose note must survive a failed
  // attempt. O_CLOEXEC matters as well: a program started from this process would share the open
  // file and keep the lock alive after release. The mode applies just when the file is created.
  int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, static_cast<mode_t>(new_file_mode));
  if (descriptor < 0) {
    attempt.error = std::error_code(errno, std::generic_category());
    return attempt;
  }
  int locked;
  do {
    // The lock belongs to this open of the file, so a second attempt from the same process is
    // refused as well.
    locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno == EWOULDBLOCK) {
      attempt.held_by_other = true;
      // May be empty if the holder has locked the file but not yet written its note.
      attempt.holder_note = read_note(descriptor);
    } else {
      attempt.error = std::error_code(errno, std::generic_category());
    }
    ::close(descriptor);
    return attempt;
  }
  // Written only once the lock is held, so a losing attempt never touches the holder's note.
  write_note(descriptor, note);
  attempt.lock = FileLock(descriptor);
  return attempt;
}

#endif

}  // namespace vyn_sync::platform
