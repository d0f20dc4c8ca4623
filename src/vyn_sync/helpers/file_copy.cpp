/*
 * Copies a file over an existing destination, then its permissions, and its modification time
 * last, because writing the content sets a new one.
 */
#include "vyn_sync/helpers/file_copy.hpp"

namespace vyn_sync {

void copy_file_keeping_times(const std::filesystem::path& source, const std::filesystem::path& destination) {
  namespace fs = std::filesystem;
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing);
  fs::permissions(destination, fs::status(source).permissions(), fs::perm_options::replace);
  fs::last_write_time(destination, fs::last_write_time(source));
}

}  // namespace vyn_sync
