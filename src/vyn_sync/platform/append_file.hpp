// A file opened for appending, such as a log: each write lands at the end of
// the file as it is then. Closed when the object goes; movable, not copyable.
//
// Thread-safety: not thread-safe; one owner opens, writes and closes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace vyn_sync::platform {

class AppendFile {
 public:
  AppendFile() = default;  // holds no file
  ~AppendFile();
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Closes the file held, then opens `path` for appending, creating it with
  // `new_file_mode` less the process's umask (ignored on Windows). Child
  // processes do not inherit it. Returns the system's reason on failure,
  // leaving no file open.
  std::error_code open(const std::filesystem::path& path, unsigned new_file_mode) noexcept;
  bool is_open() const noexcept { return descriptor_ >= 0; }

  // Writes every byte, going on after a partial or interrupted write.
  // Returns the system's reason when a write fails.
  std::error_code write_all(std::string_view bytes) noexcept;

  // Cuts the file back to `size` bytes (to drop the part of a write that
  // failed half-way). Returns the system's reason on failure.
  std::error_code truncate(std::uint64_t size) noexcept;

  // The file's size now; nullopt when no file is open or the system cannot tell.
  std::optional<std::uint64_t> size() const noexcept;

  void close() noexcept;

 private:
  int descriptor_ = -1;
};

}  // namespace vyn_sync::platform
