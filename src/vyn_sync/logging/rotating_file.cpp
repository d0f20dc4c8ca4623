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

void RotatingFile::write_record(const std::string& record) {
  try {
    std::string line = make_line(record);
    if (!file_.is_open()) open();
    auto size = file_.size();  // one look per record serves the rotation and a failed write
    if (max_bytes_ > 0 && size.value_or(0) + line.size() >= max_bytes_) {
      rotate();
      size = file_.size();
    }
    append(line, size);
  } catch (const std::exception& error) {
    std::cerr << "Logging error: " << error.what() << std::endl;
  }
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

void RotatingFile::append(const std::string& line, std::optional<std::uint64_t> size_before) {
  // After a write that failed half-way could not be taken back, the next
  // line starts on a line of its own, so only the torn record is lost.
  std::string_view bytes = line;
  std::string fresh_line;
  if (torn_line_left_) bytes = fresh_line = "\n" + line;
  auto error = file_.write_all(bytes);
  if (!error) {
    torn_line_left_ = false;
    return;
  }
  // A full disk may take part of the line: cut it off again, so the file
  // holds whole lines only and the next record is not glued to a fragment.
  torn_line_left_ = !size_before || file_.truncate(*size_before);
  throw std::system_error(error, "cannot write log file " + path_.string());
}

}  // namespace vyn_sync
