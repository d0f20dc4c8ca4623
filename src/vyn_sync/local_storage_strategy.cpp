#include "vyn_sync/local_storage_strategy.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <system_error>

#include "vyn_sync/helpers/text.hpp"

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {

// Absolute, with every link that exists resolved.
fs::path resolved(const fs::path& path) { return fs::weakly_canonical(fs::absolute(path)); }

bool is_same_or_inside(const fs::path& path, const fs::path& folder) {
  auto [folder_end, path_end] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  if (folder_end == folder.end()) return true;
  // A trailing separator leaves one empty component behind.
  return std::next(folder_end) == folder.end() && folder_end->empty();
}

bool has_dot_component(const std::string& text) {
  // Most paths have no "." right after a separator: no component to look at.
  if (text.front() != '.' && text.find("/.") == std::string::npos && text.find("\\.") == std::string::npos)
    return false;
  fs::path path(text);
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == "." || part == ".."; });
}

// Resolves absolute folders (links followed) and tells whether they lie in
// the storage folder, remembering every folder it resolved, so the folders
// shared by many locations are looked at once. Folders inside `listed_root`
// (the storage folder as configured) learn the type of their entries from one
// listing of their parent instead of one look-up each.
class FolderResolver {
 public:
  struct Folder {
    fs::path real;
    bool in_storage = false;  // the resolved storage folder or inside it
  };

  FolderResolver(fs::path listed_root, fs::path resolved_base)
      : listed_root_(std::move(listed_root)), resolved_base_(std::move(resolved_base)) {}

  const std::optional<Folder>& resolve(const fs::path& folder) {
    if (auto found = known_.find(folder.native()); found != known_.end()) return found->second;
    std::optional<Folder> result;
    if (auto real = resolve_uncached(folder)) result = Folder{*real, is_same_or_inside(*real, resolved_base_)};
    return known_.emplace(folder.native(), std::move(result)).first->second;
  }

 private:
  enum class Kind { missing, folder, link, other };

  std::optional<fs::path> resolve_uncached(const fs::path& folder) {
    fs::path parent = folder.parent_path();
    Kind kind = parent == folder ? Kind::link : kind_of(folder, parent);
    if (kind == Kind::link) {
      std::error_code error;
      fs::path real = fs::canonical(folder, error);
      return error ? std::nullopt : std::optional(real);
    }
    if (kind != Kind::folder) return std::nullopt;
    const auto& real_parent = resolve(parent);
    return real_parent ? std::optional(real_parent->real / folder.filename()) : std::nullopt;
  }

  Kind kind_of(const fs::path& folder, const fs::path& parent) {
    if (is_same_or_inside(parent, listed_root_)) {
      if (const auto* entries = listing(parent)) {
        auto entry = entries->find(folder.filename().string());
        return entry == entries->end() ? Kind::missing : entry->second;
      }
    }
    std::error_code error;
    return kind_of_status(fs::symlink_status(folder, error));
  }

  static Kind kind_of_status(const fs::file_status& status) {
    if (fs::is_symlink(status)) return Kind::link;
    if (fs::is_directory(status)) return Kind::folder;
    return fs::exists(status) ? Kind::other : Kind::missing;
  }

  // The entries of a folder by name; null when it cannot be listed.
  const std::map<std::string, Kind>* listing(const fs::path& folder) {
    auto [slot, fresh] = listings_.try_emplace(folder.native());
    if (fresh) slot->second = list(folder);
    return slot->second ? &*slot->second : nullptr;
  }

  static std::optional<std::map<std::string, Kind>> list(const fs::path& folder) {
    std::map<std::string, Kind> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; it != end && !error; it.increment(error)) {
      // The types come with the listing; only unknown ones cost a look-up.
      std::error_code type_error;
      Kind kind = it->is_symlink(type_error) ? Kind::link : it->is_directory(type_error) ? Kind::folder : Kind::other;
      entries.emplace(it->path().filename().string(), type_error ? Kind::other : kind);
    }
    if (error) return std::nullopt;
    return entries;
  }

  fs::path listed_root_;
  fs::path resolved_base_;
  std::unordered_map<fs::path::string_type, std::optional<Folder>> known_;
  std::unordered_map<fs::path::string_type, std::optional<std::map<std::string, Kind>>> listings_;
};

}  // namespace

LocalStorageStrategy::LocalStorageStrategy(fs::path base_path, Logger logger)
    : base_path_(std::move(base_path)), logger_(std::move(logger)) {
  fs::create_directories(base_path_);
  resolved_base_ = resolved(base_path_);
}

std::string LocalStorageStrategy::get_version_location(const ProjectData& project,
                                                       const ProjectVersion& version) const {
  StorageLayoutParts parts = storage_layout_parts(project, version);
  return (base_path_ / parts.project_folder / parts.version_folder / parts.file_name).string();
}

std::string LocalStorageStrategy::save_version_stream(const ProjectData& project, const ProjectVersion& version,
                                                      ChunkSource& content) {
  std::string location = get_version_location(project, version);
  fs::create_directories(fs::path(location).parent_path());
  write_chunks_to_file(content, location);
  logger_.info("Saved project version locally to %s", location);
  return location;
}

std::string LocalStorageStrategy::save_version_file(const ProjectData& project, const ProjectVersion& version,
                                                    std::string content) {
  StringChunkSource chunks(std::move(content));
  return save_version_stream(project, version, chunks);
}

bool LocalStorageStrategy::owns_location(const std::string& location) const {
  std::string text = trim(location);
  if (text.empty() || text.front() == '\\') return false;
  try {
    return is_same_or_inside(resolved(text), resolved_base_);
  } catch (const std::exception&) {
    return false;
  }
}

bool LocalStorageStrategy::location_exists(const std::string& location) const {
  // One resolution answers both questions: a missing file does not resolve.
  std::string text = trim(location);
  if (text.empty() || text.front() == '\\') return false;
  std::error_code error;
  fs::path real = fs::canonical(text, error);
  return !error && is_same_or_inside(real, resolved_base_) && fs::is_regular_file(real, error);
}

std::vector<bool> LocalStorageStrategy::locations_exist(const std::vector<std::string>& locations) const {
  std::error_code ignored;
  FolderResolver folders(fs::absolute(base_path_, ignored), resolved_base_);
  std::vector<bool> exist;
  exist.reserve(locations.size());
  for (const auto& location : locations) {
    std::string text = trim(location);
    std::error_code error;
    fs::path path = text.empty() ? fs::path() : fs::absolute(text, error);
    if (text.empty() || text.front() == '\\' || error) {
      exist.push_back(false);
      continue;
    }
    auto status = fs::symlink_status(path, error);
    // Rare shapes (a linked file, "." or ".." in the path) take the one-by-one answer.
    if (fs::is_symlink(status) || has_dot_component(text)) {
      exist.push_back(location_exists(text));
      continue;
    }
    if (!fs::is_regular_file(status)) {
      exist.push_back(false);
      continue;
    }
    const auto& folder = folders.resolve(path.parent_path());
    exist.push_back(folder && folder->in_storage);
  }
  return exist;
}

bool LocalStorageStrategy::delete_version_location(const std::string& location) {
  try {
    fs::path path(location);
    // A folder is not a version file: deleting it is refused, not recursed.
    if (fs::is_directory(fs::symlink_status(path))) throw fs::filesystem_error(
        "Not a file", path, std::make_error_code(std::errc::is_a_directory));
    fs::remove(path);
    return true;
  } catch (const std::exception&) {
    logger_.warning("Failed to delete old version file: %s", location);
    return false;
  }
}

}  // namespace vyn_sync
