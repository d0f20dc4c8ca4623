// Version storage in a local folder: every version file lies at
// <base>/<project folder>/<version folder>/<file name> (see
// `storage_layout_parts`), with the platform's separator.
//
// The base folder is resolved (made absolute, links followed) once, when the
// storage is made; ownership is judged against that.
//
// Thread-safety: keeps no state between calls; see StorageStrategy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vyn_sync/logging/logger.hpp"
#include "vyn_sync/storage/storage_strategy.hpp"

namespace vyn_sync {

// The folder a configured local storage path stands for: trimmed, a leading
// "~" (alone or before a separator) standing for the home folder of the user
// the service runs as. The settings check and the storage both go through
// it, so the folder that was checked is the folder that is written.
std::filesystem::path expand_local_path(const std::string& local_path);

class LocalStorageStrategy : public StorageStrategy {
 public:
  // The base folder is `base_path` through `expand_local_path`. Creates it
  // with all missing parents; throws std::filesystem::filesystem_error when
  // it cannot.
  explicit LocalStorageStrategy(std::filesystem::path base_path, Logger logger = Logger());

  const std::filesystem::path& base_path() const { return base_path_; }

  std::string save_version_file(const ProjectData& project, const ProjectVersion& version,
                                std::string content) override;
  std::string save_version_stream(const ProjectData& project, const ProjectVersion& version,
                                  ChunkSource& content) override;
  // ".sync-resume.part" in the version's folder, its record beside it.
  std::filesystem::path resume_file_path(const ProjectData& project, const ProjectVersion& version) const override;
  std::string store_resumed_file(const ProjectData& project, const ProjectVersion& version,
                                 const std::filesystem::path& resume_file) override;
  static constexpr const char* RESUME_FILE_NAME = ".sync-resume.part";
  // The layout path built on the base folder as configured (not made absolute,
  // links not resolved).
  std::string get_version_location(const ProjectData& project, const ProjectVersion& version) const override;
  // True when the location, made absolute with links resolved, is the
  // resolved base folder or lies inside it. Empty and UNC-style locations
  // (leading backslash) are never owned.
  bool owns_location(const std::string& location) const override;
  // Owned and an existing regular file.
  bool location_exists(const std::string& location) const override;
  // The same answers, each folder on the way looked at once for all of them
  // (a thousand versions then cost one look-up of each file plus one listing
  // of each project folder, not one look-up per folder of every path).
  std::vector<bool> locations_exist(const std::vector<std::string>& locations) const override;
  // The same look at each file gives its size.
  std::vector<StoredFileState> stored_file_states(const std::vector<ExpectedFile>& files) const override;
  // Deletes the file wherever it is (ownership is not tested). Emptied
  // folders are left for the caller to prune.
  bool delete_version_location(const std::string& location) override;

 private:
  // The size of each location's file where `location_exists` holds.
  std::vector<std::optional<std::uint64_t>> _found_sizes(const std::vector<std::string>& locations) const;
  std::optional<std::uint64_t> _size_if_exists(const std::string& location) const;

  std::filesystem::path base_path_;
  std::filesystem::path resolved_base_;
  Logger logger_;
};

}  // namespace vyn_sync
