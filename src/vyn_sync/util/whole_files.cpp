#include "vyn_sync/util/whole_files.hpp"

namespace vyn_sync {

void copy_file_keeping_times(const std::filesystem::path& source, const std::filesystem::path& destination) {
  namespace fs = std::filesystem;
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing);
  fs::permissions(destination, fs::status(source).permissions(), fs::perm_options::replace);
  fs::last_write_time(destination, fs::last_write_time(source));
}

void copy_tree_keeping_times(const std::filesystem::path& source, const std::filesystem::path& destination) {
  namespace fs = std::filesystem;
  fs::create_directories(destination);
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    fs::path target = destination / entry.path().lexically_relative(source);
    if (entry.is_directory() && !entry.is_symlink()) fs::create_directories(target);
    else if (entry.is_regular_file()) copy_file_keeping_times(entry.path(), target);
  }
}

}  // namespace vyn_sync
