// storage/: where version files live — local folders and SMB shares (smb/).
//
// Where downloaded version files live: the interface the project manager uses
// for every kind of version storage, and the rule that turns any name into
// one safe path segment.
//
// A storage turns a project and a version into a location text, writes the
// version's bytes there, answers whether a stored location is its own and
// still exists, and deletes a stored location. Locations are what the project
// database records for each version and what front ends open.
//
// Thread-safety: implementations keep no state between calls, so one storage
// object may be used by several download workers at once; each call works on
// its own location. Writing one location from two threads at once is not
// guarded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyn_sync/database/project_types.hpp"
#include "vyn_sync/util/chunk_source.hpp"

namespace vyn_sync {

// One file-system-safe and SMB-safe path segment made from `value`: trimmed,
// each of < > : " \ | ? * and every control character replaced by "_", every
// "/" replaced by "_", spaces and dots stripped from both ends; `fallback`
// when nothing is left.
std::string sanitize_storage_part(std::string_view value, std::string_view fallback);

// The three levels below a storage's base folder where a version's file lies.
struct StorageLayoutParts {
  std::string project_folder;  // project name, else id; "unknown_project"
  std::string version_folder;  // version number, else id; "unknown_version"
  std::string file_name;       // file name, else id, else number; "unknown_version"
};

// Each level sanitised with `sanitize_storage_part`. When the file name has no
// ".", the version's `file_extension`, without "/" and "\" and trimmed, is
// appended (with a leading "." when it has none).
StorageLayoutParts storage_layout_parts(const ProjectData& project, const ProjectVersion& version);

// A stored file as the database recorded it.
struct ExpectedFile {
  std::string location;
  std::int64_t size = 0;  // bytes; 0 when not known: only presence is checked
};

// What a storage found at an expected file's location.
enum class StoredFileState {
  missing,     // not there, not this storage's, or unreadable (see location_exists)
  wrong_size,  // there, with another size than expected (cut short, grown)
  whole,       // there, with the expected size (or no size was expected)
};

// The state of a file found with `found_size` bytes (absent: not found)
// where `expected_size` bytes were recorded (0: not known).
StoredFileState stored_file_state(std::optional<std::uint64_t> found_size, std::int64_t expected_size);

class StorageStrategy {
 public:
  StorageStrategy() = default;
  virtual ~StorageStrategy() = default;
  StorageStrategy(const StorageStrategy&) = delete;
  StorageStrategy& operator=(const StorageStrategy&) = delete;

  // Stores the bytes as the version's file; returns its location.
  virtual std::string save_version_file(const ProjectData& project, const ProjectVersion& version,
                                        std::string content) = 0;
  // Stores the stream's chunks, in order, as the version's file; returns its
  // location. The file appears complete or not at all: a file stored there
  // before stays whole until the new one replaces it, and on any failure, the
  // stream's own included, it is left as it was, no partial file stays and
  // the error is passed on.
  virtual std::string save_version_stream(const ProjectData& project, const ProjectVersion& version,
                                          ChunkSource& content) = 0;
  // Where the version is or would be stored. No file-system access.
  virtual std::string get_version_location(const ProjectData& project, const ProjectVersion& version) const = 0;
  // Whether the location belongs to this storage. Never throws.
  virtual bool owns_location(const std::string& location) const;
  // Whether the location is this storage's and can be read. Never throws.
  virtual bool location_exists(const std::string& location) const;
  // `location_exists` of each location, in order; a storage may answer many
  // at once more cheaply than one by one. Never throws.
  virtual std::vector<bool> locations_exist(const std::vector<std::string>& locations) const;
  // The state of each file, in order, with the same look at each location
  // that `locations_exist` takes (the size comes with it). This default
  // cannot see sizes: a present file counts as whole. Never throws.
  virtual std::vector<StoredFileState> stored_file_states(const std::vector<ExpectedFile>& files) const;
  // Streams an existing local file through `save_version_stream` in chunks of
  // 1 MiB, read one after another until end of file; returns the location.
  virtual std::string save_version_from_local_path(const ProjectData& project, const ProjectVersion& version,
                                                   const std::filesystem::path& local_path);
  // Deletes the stored file. True when it is gone (also when it never was),
  // so the caller may forget the location; false with a warning when
  // deleting failed. Never throws.
  virtual bool delete_version_location(const std::string& location) = 0;

  // Where a download of the version may keep its bytes between attempts and
  // cycles so that a later attempt continues it instead of starting again: a
  // hidden local file in the version's folder. Empty when this storage keeps
  // none; its downloads then come whole every time. No file-system access.
  virtual std::filesystem::path resume_file_path(const ProjectData& project, const ProjectVersion& version) const;
  // Puts the complete file at `resume_file` in the version's place, as
  // `save_version_stream` would (whole or not at all); returns the location.
  // Throws std::logic_error on a storage without resume files.
  virtual std::string store_resumed_file(const ProjectData& project, const ProjectVersion& version,
                                         const std::filesystem::path& resume_file);

  // Storages whose locations are not local files can copy a stored file to a
  // local path; callers ask first whether the active storage offers it.
  virtual bool offers_materialize_version_location() const;
  // Copies the stored file at `location` to `destination`; returns the local
  // path. Throws std::logic_error on a storage that does not offer it.
  virtual std::string materialize_version_location(const std::string& location,
                                                   const std::filesystem::path& destination);
};

}  // namespace vyn_sync
