/*
 * Lists the files of a sandbox folder and turns such a list into a JSON manifest of path, SHA-256
 * digest and size. The recursive listing filters by transient file name and sorts its relative
 * paths, and the manifest is built on it, so its order does not depend on the file system. A
 * folder that does not exist gives an empty list, and hence the manifest "[]".
 */
#include "vyn_sync/engine/sandbox_files.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "vyn_sync/helpers/digest.hpp"
#include "vyn_sync/engine/ide_file_rules.hpp"
#include "vyn_sync/platform/file_names.hpp"

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {

bool wanted(const fs::path& file_name, TransientFiles transient) {
  bool is_transient = is_transient_file_name(file_name.string());
  switch (transient) {
    case TransientFiles::excluded: return !is_transient;
    case TransientFiles::only: return is_transient;
    case TransientFiles::included: break;
  }
  return true;
}

}  // namespace

std::vector<fs::path> list_sandbox_files(const fs::path& folder, TransientFiles transient) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // is_regular_file follows links, so the separate symlink test is what keeps a link to a
    // regular file out of the list.
    if (entry.is_regular_file() && !entry.is_symlink() && wanted(entry.path().filename(), transient))
      files.push_back(entry.path().lexically_relative(folder));
  }
  // Directory iteration has no specified order; sorting lets equal folders give equal manifests.
  std::sort(files.begin(), files.end(), platform::path_components_less);
  return files;
}

// Looks only at the top level and returns paths that include the folder, unlike the recursive
// listing with its relative paths.
std::vector<fs::path> transient_files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_directory() && is_transient_file_name(entry.path().filename().string())) files.push_back(entry.path());
  }
  return files;
}

std::string build_manifest_text(const fs::path& folder) {
  nlohmann::json manifest = nlohmann::json::array();
  for (const auto& relative : list_sandbox_files(folder)) {
    fs::path full = folder / relative;
    // Digest and size come from separate reads, so the file must not change between them;
    // file_size throws if it has vanished.
    manifest.push_back({{"path", platform::generic_utf8(relative)}, {"sha256", sha256_file(full)}, {"size", fs::file_size(full)}});
  }
  // Compact, keys sorted (std::map), non-ASCII escaped; bytes that are not
  // UTF-8 (possible in Linux file names) become U+FFFD instead of failing.
  return manifest.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace vyn_sync
