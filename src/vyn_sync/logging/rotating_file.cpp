#include "vyn_sync/logging/rotating_file.hpp"

#include <iostream>
#include <system_error>

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {
constexpr unsigned LOG_FILE_MODE = 0644;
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
  // The file's size is read once; the lines held back count on top of it.
  std::uint64_t size = max_bytes_ > 0 ? file_.size().value_or(0) : 0;
  for (const auto& record : records) {
    std::string line;
    try {
      line = make_line(record);
    } catch (const std::exception& error) {
      std::cerr << "Logging error: " << error.what() << std::endl;
      continue;
    }
    if (max_bytes_ > 0 && size + pending.size() + line.size() >= max_bytes_) {
      flush(pending);
      try {
        rotate();
      } catch (const std::exception& error) {
        std::cerr << "Logging error: " << error.what() << std::endl;
        continue;
      }
      size = file_.size().value_or(0);
    }
    pending += line;
  }
  flush(pending);
}

void RotatingFile::flush(std::string& lines) {
  if (lines.empty()) return;
  try {
    append(lines);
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

void RotatingFile::append(const std::string& lines) {
  if (!file_.is_open()) open();
  if (auto error = file_.write_all(lines)) throw std::system_error(error, "cannot write log file " + path_.string());
}

}  // namespace vyn_sync
