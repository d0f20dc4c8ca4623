// Small file fixtures for tests: whole-file reads and writes, modification times.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vyn_sync::test_support {

// Reads bytes unchanged because of binary mode; a file that cannot be opened gives an empty
// string, just as an empty file does.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Creates missing parent folders.
inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream replaces old content and closes at the end of this statement, so a read
  // straight afterwards sees everything.
  std::ofstream(path, std::ios::binary) << content;
}

inline void set_mtime(const std::filesystem::path& path, std::time_t seconds) {
  // The file clock may count from another epoch, hence the conversion.
  std::filesystem::last_write_time(path,
                                   std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(seconds)));
}

inline std::time_t mtime_of(const std::filesystem::path& path) {
  // The cast is needed where file times are finer than the system clock's ticks; a missing file
  // throws.
  return std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(std::filesystem::last_write_time(path))));
}

}  // namespace vyn_sync::test_support
