/*
 * Reads and copies files through streams and std::filesystem. Both readers open in binary and
 * drain the stream through one helper, but one throws on failure while the other returns an empty
 * string. The tree copy walks the source and hands each regular file to the single-file copy.
 */
#include "vyn_sync/util/whole_files.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/uuid.hpp"

namespace vyn_sync {

namespace {

std::string rest_of(std::ifstream& in) {
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

std::string read_file_content(const std::filesystem::path& path) {
  if (std::filesystem::is_directory(path)) {
    throw std::system_error(std::make_error_code(std::errc::is_a_directory), "Cannot read " + path.string());
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), "Cannot read " + path.string());
  std::string content = rest_of(in);
  if (in.bad()) throw std::system_error(errno, std::generic_category(), "Cannot read " + path.string());
  return content;
}

std::string read_trimmed_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  return trim(rest_of(in));  // a folder opens on some systems and reads as nothing
}

void copy_file_keeping_times(const std::filesystem::path& source, const std::filesystem::path& destination) {
  namespace fs = std::filesystem;
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing);
  fs::permissions(destination, fs::status(source).permissions(), fs::perm_options::replace);
  // The time is set last because writing the bytes would otherwise leave the copy with the current
  // time.
  fs::last_write_time(destination, fs::last_write_time(source));
}

void copy_tree_keeping_times(const std::filesystem::path& source, const std::filesystem::path& destination) {
  namespace fs = std::filesystem;
  fs::create_directories(destination);
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    // With source /a and destination /b, the entry /a/x/f.txt gives the target /b/x/f.txt.
    fs::path target = destination / entry.path().lexically_relative(source);
    // is_directory follows links, so the second test keeps linked folders out; they also fail
    // is_regular_file and are skipped.
    if (entry.is_directory() && !entry.is_symlink())
      fs::create_directories(target);
    else if (entry.is_regular_file())
      copy_file_keeping_times(entry.path(), target);
  }
}

std::string partial_file_name() { return ".sync-partial-" + random_uuid4(); }

}  // namespace vyn_sync
