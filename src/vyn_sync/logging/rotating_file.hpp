// Size-rotated append-only log file: "name", "name.1" (newest) .. "name.N".
// Not thread-safe: owned and used by the one log writer thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vyn_sync/platform/append_file.hpp"

namespace vyn_sync {

class RotatingFile {
 public:
  // Opens (creating) the file for appending; throws std::system_error on failure.
  RotatingFile(std::filesystem::path path, std::uint64_t max_bytes, int backup_count);
  virtual ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Writes one record as one line; failures are reported on standard error
  // and the record is dropped, without a part of it left in the file.
  void write_record(const std::string& record);
  // Writes the records as one line each, with as few writes as the rotation
  // allows; a failed write drops the lines it held.
  void write_records(const std::vector<std::string>& records);
  const std::filesystem::path& path() const { return path_; }

 protected:
  // Turns a formatted record into the bytes of its line, line feed included.
  virtual std::string make_line(const std::string& record) = 0;

 private:
  void open();
  void rotate();
  // Appends at `size_before`, the file's size as last looked at (nullopt when
  // unknown); a write that fails is cut back to it. The bytes written.
  std::size_t append(const std::string& lines, std::optional<std::uint64_t> size_before);
  // Appends `lines`, empties it and moves `size_before` past them; failures
  // are reported, the lines dropped.
  void flush(std::string& lines, std::optional<std::uint64_t>& size_before);

  std::filesystem::path path_;
  std::uint64_t max_bytes_;
  int backup_count_;
  platform::AppendFile file_;
  bool torn_line_left_ = false;  // the file may end in part of a line
};

// Writes each record as UTF-8 text followed by a line feed (development builds).
class PlainRotatingFileHandler : public RotatingFile {
 public:
  using RotatingFile::RotatingFile;

 protected:
  std::string make_line(const std::string& record) override { return record + "\n"; }
};

}  // namespace vyn_sync
