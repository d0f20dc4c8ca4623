/*
 * Reads a whole file in binary mode and reports failures as system errors.
 */
#include "vyn_sync/util/file_content.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vyn_sync {

std::string read_file_content(const std::filesystem::path& path) {
  // Checked first because on Linux a folder can be opened as a stream.
  if (std::filesystem::is_directory(path)) {
    throw std::system_error(std::make_error_code(std::errc::is_a_directory), "Cannot read " + path.string());
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), "Cannot read " + path.string());
  std::ostringstream content;
  // An empty file sets failbit on `content`, not on `in`, so it yields "".
  content << in.rdbuf();
  if (in.bad()) throw std::system_error(errno, std::generic_category(), "Cannot read " + path.string());
  return content.str();
}

}  // namespace vyn_sync
