// An exclusive lock on a file, held for as long as the object lives, so that
// only one process at a time can own what the file stands for. The system
// drops the lock when the holder ends, however it ends (a SIGKILL included),
// so a lock is never left behind.
//
// Thread-safety: one owner; movable, not copyable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace vyn_sync::platform {

class FileLock {
 public:
  FileLock() = default;  // holds nothing
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool is_held() const noexcept { return handle_ != INVALID; }

 private:
  friend struct FileLockAttempt try_lock_file(const std::filesystem::path&, const std::string&, unsigned);
#ifdef _WIN32
  using Handle = void*;
  static constexpr Handle INVALID = nullptr;
#else
  using Handle = int;
  static constexpr Handle INVALID = -1;
#endif
  explicit FileLock(Handle handle) : handle_(handle) {}
  void release() noexcept;

  Handle handle_ = INVALID;
};

struct FileLockAttempt {
  FileLock lock;               // held when the attempt succeeded
  bool held_by_other = false;  // another process holds it
  std::string holder_note;     // what the holder wrote into the file ("" when unknown)
  std::error_code error;       // the system's reason when the file could not be opened or locked
};

// Opens (creating with `new_file_mode` less the umask) and locks `path`
// without waiting. On success the file's content is replaced by `note` (a
// line saying who holds it). When another process holds the lock, answers
// `held_by_other` with the note that process wrote.
FileLockAttempt try_lock_file(const std::filesystem::path& path, const std::string& note, unsigned new_file_mode);

}  // namespace vyn_sync::platform
