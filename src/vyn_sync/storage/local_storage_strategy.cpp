/*
 * Keeps project versions as files below one base folder and answers questions about files stored
 * there. Saving derives the location from the project and version, creates the folder, then writes
 * chunks or renames a finished resume file into place. Look-ups take location strings and compare
 * their resolved form with resolved_base_, which the constructor computes once, so links and ".."
 * are judged by where they lead. Batch queries share _found_sizes, which has a quick path for
 * ordinary locations and falls back to the single check for the others.
 */
#include "vyn_sync/storage/local_storage_strategy.hpp"

#include <algorithm>
#include <system_error>

#include "vyn_sync/platform/entry_kinds.hpp"
#include "vyn_sync/platform/file_names.hpp"
#include "vyn_sync/platform/home_directory.hpp"
#include "vyn_sync/storage/storage_folder_resolver.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {

// Absolute, with every link that exists resolved.
fs::path resolved(const fs::path& path) { return fs::weakly_canonical(fs::absolute(path)); }

// A version's folder is usually new and its project's folder there: one
// mkdir, without the look-ups of create_directories, which contend for the
// project folder's lock with the other workers creating their folders.
void create_version_folder(const fs::path& folder) {
  std::error_code error;
  // create_directory returns false without an error when the folder already exists, so that counts
  // as success too. An error, such as a missing project folder, leads to create_directories, which
  // makes the whole chain or throws.
  if (fs::create_directory(folder, error) || !error) return;
  fs::create_directories(folder);
}

// Compares whole path components, not characters: with the folder /data/store, the path
// /data/store/p/v1 is inside, while /data/storage differs in its second name and is not. The
// folder itself counts as inside.
bool is_same_or_inside(const fs::path& path, const fs::path& folder) {
  auto [folder_end, path_end] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  if (folder_end == folder.end()) return true;
  // A trailing separator leaves one empty component behind.
  return std::next(folder_end) == folder.end() && folder_end->empty();
}

}  // namespace

// "~" and "~/" give the home folder and "~/sync" gives "sync" below it. "~bob/x" is left as it
// stands, as is every "~" path when no home folder is known.
fs::path expand_local_path(const std::string& local_path) {
  std::string path = trim(local_path);
  if (path.starts_with("~") && (path.size() == 1 || path[1] == '/' || path[1] == '\\')) {
    if (auto home = platform::home_directory())
      return path.size() <= 2 ? *home : *home / platform::path_from_utf8(path.substr(2));
  }
  return platform::path_from_utf8(path);
}

LocalStorageStrategy::LocalStorageStrategy(fs::path base_path, Logger logger)
    : base_path_(expand_local_path(platform::native_utf8(base_path))), logger_(std::move(logger)) {
  // The folder is created before it is resolved: links can only be followed where the path exists,
  // and the later containment checks rely on the fully resolved form.
  fs::create_directories(base_path_);
  resolved_base_ = resolved(base_path_);
}

std::string LocalStorageStrategy::get_version_location(const ProjectData& project,
                                                       const ProjectVersion& version) const {
  StorageLayoutParts parts = storage_layout_parts(project, version);
  return platform::native_utf8(base_path_ / platform::path_from_utf8(parts.project_folder) /
                               platform::path_from_utf8(parts.version_folder) /
                               platform::path_from_utf8(parts.file_name));
}

std::string LocalStorageStrategy::save_version_stream(const ProjectData& project, const ProjectVersion& version,
                                                      ChunkSource& content) {
  std::string location = get_version_location(project, version);
  // The folder has to exist before the file in it is opened for writing. A failure in either step
  // throws, so the success message and the returned location mean the chunks were written.
  create_version_folder(platform::path_from_utf8(location).parent_path());
  write_chunks_to_file(content, platform::path_from_utf8(location));
  logger_.info("Saved project version locally to %s", location);
  return location;
}

fs::path LocalStorageStrategy::resume_file_path(const ProjectData& project, const ProjectVersion& version) const {
  // A version's folder holds that version's file alone, so one fixed hidden
  // name there cannot meet another version's.
  return fs::path(get_version_location(project, version)).parent_path() / RESUME_FILE_NAME;
}

// Moves the finished resume file to the version's final name. The rename does not copy data, so
// both names must lie on the same file system, which holds for a file at resume_file_path.
std::string LocalStorageStrategy::store_resumed_file(const ProjectData& project, const ProjectVersion& version,
                                                     const fs::path& resume_file) {
  std::string location = get_version_location(project, version);
  create_version_folder(fs::path(location).parent_path());
  fs::rename(resume_file, location);  // the same folder: the file appears whole at once
  logger_.info("Saved project version locally to %s", location);
  return location;
}

std::string LocalStorageStrategy::save_version_file(const ProjectData& project, const ProjectVersion& version,
                                                    std::string content) {
  StringChunkSource chunks(std::move(content));
  return save_version_stream(project, version, chunks);
}

// Tells whether a location lies in this storage, whether or not the file exists, since resolved
// accepts missing parts. With the base /data/store, "/data/store/../x" resolves to /data/x and is
// not owned. A path that cannot be resolved gives false rather than an exception.
bool LocalStorageStrategy::owns_location(const std::string& location) const {
  std::string text = trim(location);
  if (text.empty() || text.front() == '\\') return false;
  try {
    return is_same_or_inside(resolved(platform::path_from_utf8(text)), resolved_base_);
  } catch (const std::exception&) {
    return false;
  }
}

bool LocalStorageStrategy::location_exists(const std::string& location) const {
  // One resolution answers both questions: a missing file does not resolve.
  std::string text = trim(location);
  if (text.empty() || text.front() == '\\') return false;
  std::error_code error;
  // canonical follows links and fails when something is missing. A link inside the storage that
  // leads outside it is therefore judged by its target and reported as absent.
  fs::path real = fs::canonical(platform::path_from_utf8(text), error);
  return !error && is_same_or_inside(real, resolved_base_) && fs::is_regular_file(real, error);
}

std::optional<std::uint64_t> LocalStorageStrategy::_size_if_exists(const std::string& location) const {
  if (!location_exists(location)) return std::nullopt;
  std::error_code error;
  auto size = fs::file_size(platform::path_from_utf8(location), error);
  // The file can disappear between the check and this call; the error then reads as absent.
  return error ? std::nullopt : std::optional(size);
}

// Returns one entry per location, in the same order, with nullopt for a file that is absent or
// outside the storage. The callers pair results with their input by position, so each path through
// the loop must add exactly one entry.
std::vector<std::optional<std::uint64_t>> LocalStorageStrategy::_found_sizes(
    const std::vector<std::string>& locations) const {
  std::error_code ignored;
  // One resolver serves the whole batch and is given both the absolute and the resolved form of
  // the base folder.
  StorageFolderResolver folders(platform::native_utf8(fs::absolute(base_path_, ignored)),
                                platform::native_utf8(resolved_base_));
  std::vector<std::optional<std::uint64_t>> sizes;
  sizes.reserve(locations.size());
  for (const auto& location : locations) {
    std::string text = trim(location);
    // Rare shapes (relative, "." or "..", doubled separators) and linked
    // files take the one-by-one answer.
    if (!is_plain_absolute_path(text)) {
      sizes.push_back(_size_if_exists(text));
      continue;
    }
    // This single look-up supplies both the kind and the size, and does not follow a link, so a
    // linked file can be sent to the full check.
    auto entry = platform::entry_status_no_follow(text);
    if (entry.kind == platform::EntryKind::link) {
      sizes.push_back(_size_if_exists(text));
      continue;
    }
    // The file is known not to be a link, so only its folder is left to check:
    // "/data/store/p/v1/a.bin" is cut at the last "/" to "/data/store/p/v1". A directory or other
    // special entry counts as absent.
    bool present = entry.kind == platform::EntryKind::regular && folders.in_storage(text.substr(0, text.rfind('/')));
    sizes.push_back(present ? std::optional(entry.size) : std::nullopt);
  }
  return sizes;
}

std::vector<bool> LocalStorageStrategy::locations_exist(const std::vector<std::string>& locations) const {
  std::vector<bool> exist;
  exist.reserve(locations.size());
  for (const auto& size : _found_sizes(locations)) exist.push_back(size.has_value());
  return exist;
}

std::vector<StoredFileState> LocalStorageStrategy::stored_file_states(const std::vector<ExpectedFile>& files) const {
  std::vector<std::string> locations;
  locations.reserve(files.size());
  for (const auto& file : files) locations.push_back(file.location);
  auto sizes = _found_sizes(locations);
  std::vector<StoredFileState> states;
  states.reserve(files.size());
  // sizes[i] belongs to files[i] because _found_sizes keeps the order and length of its input.
  for (std::size_t i = 0; i < files.size(); ++i) states.push_back(stored_file_state(sizes[i], files[i].size));
  return states;
}

// Reports failure through the return value and a warning, not an exception. A file that is already
// gone counts as deleted, because fs::remove does not throw for a missing path.
bool LocalStorageStrategy::delete_version_location(const std::string& location) {
  try {
    fs::path path = platform::path_from_utf8(location);
    // A folder is not a version file: deleting it is refused, not recursed.
    if (fs::is_directory(fs::symlink_status(path)))
      throw fs::filesystem_error("Not a file", path, std::make_error_code(std::errc::is_a_directory));
    fs::remove(path);
    return true;
  } catch (const std::exception&) {
    logger_.warning("Failed to delete old version file: %s", location);
    return false;
  }
}

}  // namespace vyn_sync
