#include "vyn_sync/logging/rotating_file.hpp"

#include <iostream>
#include <string_view>
#include <system_error>

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {
// Owner and group, less the umask: a file that rotation creates is as private
// as the one set up at start.
constexpr unsigned LOG_FILE_MODE = 0660;
fs::path with_suffix(const fs::path& path, int index) { return fs::path(path.string() + "." + std::to_string(index)); }
}  // namespace

RotatingFile::RotatingFile(fs::path path, std::uint64_t max_bytes, int backup_count)
    : path_(std::move(path)), max_bytes_(max_bytes), backup_count_(backup_count) {
  open();
}

RotatingFile::~RotatingFile() = default;

void RotatingFile::open() {
  if (auto error = file_.open(path_, LOG_FILE_MODE)) {
    throw std::system_error(error, "cannot open log file " + path_.string());
  }
}

void RotatingFile::write_record(const std::string& record) { write_records({record}); }

void RotatingFile::write_records(const std::vector<std::string>& records) {
  std::string pending;
  try {
    if (!file_.is_open()) open();
  } catch (const std::exception& error) {
    std::cerr << "Logging error: " << error.what() << std::endl;
    return;
  }
  // The file's size is read once a batch; the lines held back count on top
  // of it. It serves the rotation and cutting back a failed write.
  std::optional<std::uint64_t> size = file_.size();
  for (const auto& record : records) {
    std::string line;
    try {
      line = make_line(record);
    } catch (const std::exception& error) {
      std::cerr << "Logging error: " << error.what() << std::endl;
      continue;
    }
    if (max_bytes_ > 0 && size.value_or(0) + pending.size() + line.size() >= max_bytes_) {
      flush(pending, size);
      try {
        rotate();
      } catch (const std::exception& error) {
        std::cerr << "Logging error: " << error.what() << std::endl;
        continue;
      }
      size = file_.size();
    }
    pending += line;
  }
  flush(pending, size);
}

void RotatingFile::flush(std::string& lines, std::optional<std::uint64_t>& size_before) {
  if (lines.empty()) return;
  try {
    std::size_t written = append(lines, size_before);
    if (size_before) *size_before += written;
  } catch (const std::exception& error) {
    std::cerr << "Logging error: " << error.what() << std::endl;
  }
  lines.clear();
}

void RotatingFile::rotate() {
  file_.close();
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

std::size_t RotatingFile::append(const std::string& lines, std::optional<std::uint64_t> size_before) {
  if (!file_.is_open()) open();
  // After a write that failed half-way could not be taken back, the next
  // lines start on a line of their own, so only the torn record is lost.
  std::string_view bytes = lines;
  std::string fresh_line;
  if (torn_line_left_) bytes = fresh_line = "\n" + lines;
  auto error = file_.write_all(bytes);
  if (!error) {
    torn_line_left_ = false;
    return bytes.size();
  }
  // A full disk may take part of the lines: cut them off again, so the file
  // holds whole lines only and the next record is not glued to a fragment.
  torn_line_left_ = !size_before || file_.truncate(*size_before);
  throw std::system_error(error, "cannot write log file " + path_.string());
}

}  // namespace vyn_sync
