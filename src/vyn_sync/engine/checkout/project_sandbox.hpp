// Checkout sandboxes: the private, writable folder under the checkouts
// directory into which a checked-out version file is unpacked or copied, the
// baseline manifest that tells later whether anything changed, the refusal
// to check in while an IDE still holds lock files there, the packing of the
// sandbox back into a file of the version file's shape, the choice of the
// file an IDE opens, and deletion.
//
// A sandbox lies at <checkouts>/<project name>/<version>[-N]. It knows
// nothing of the cloud or of locks; everything about a checkout lives in the
// `ProjectCheckoutState` the caller stores.
//
// Thread-safety: the manager keeps no state besides its folder and holds no
// lock; any thread may call it. Two checkouts of the same version made at
// the same moment cannot share a folder: creating the folder fails for the
// later one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "vyn_sync/database/project_types.hpp"
#include "vyn_sync/logging/logger.hpp"

namespace vyn_sync {

inline constexpr const char* CHECKIN_LOCK_FILES_MESSAGE =
    "Close the external IDE before checkin. The sandbox still contains IDE lock files: ";

class ProjectSandboxManager {
 public:
  // Creates the checkouts folder with its missing parents.
  explicit ProjectSandboxManager(std::filesystem::path checkouts_dir, Logger logger = Logger());
  ProjectSandboxManager(const ProjectSandboxManager&) = delete;
  ProjectSandboxManager& operator=(const ProjectSandboxManager&) = delete;

  const std::filesystem::path& checkouts_dir() const { return checkouts_dir_; }

  // Makes a new sandbox for the version, fills it from `source_location` (a
  // ZIP archive with an archive suffix of the project is extracted, a folder
  // is copied under its own name, any other file is copied keeping its time
  // and mode), resolves the open path and records the baseline manifest.
  // Fails with "Version artifact not found: <source>" when the source is
  // missing, InvalidArgument "Sandbox project name is required" / "Sandbox
  // version name is required" for a name that cannot make a folder. A failure
  // while filling leaves the partly filled folder in place.
  ProjectCheckoutState create_checkout(const ProjectData& project, const ProjectVersion& version,
                                       const std::string& source_location, const std::string& lock_message,
                                       const std::string& created_at, const std::string& vendor_id = "",
                                       const std::string& ide_config_id = "") const;

  // Whether the sandbox's manifest now differs, as text, from the baseline.
  // A sandbox that no longer exists has no changes.
  bool has_changes(const ProjectCheckoutState& checkout) const;

  // Throws std::runtime_error with CHECKIN_LOCK_FILES_MESSAGE and the list of
  // blocking lock files (at most three shown) when there are any.
  void assert_ready_for_checkin(const ProjectCheckoutState& checkout) const;

  // Every IDE lock file anywhere under the sandbox, sorted (an inspection aid).
  std::vector<std::string> find_transient_sandbox_files(const ProjectCheckoutState& checkout) const;

  // The lock files directly in the sandbox folder and, when the open path is
  // an existing file, directly in its folder; sorted.
  std::vector<std::string> find_blocking_sandbox_lock_files(const ProjectCheckoutState& checkout) const;

  // Removes the sandbox folder and everything in it, if it exists. Errors
  // reach the caller. A sandbox path that is not absolute or does not lie
  // strictly inside the checkouts folder is refused with std::runtime_error
  // "Refusing to delete a sandbox outside the checkouts folder: <path>" and
  // nothing is removed.
  void delete_checkout(const ProjectCheckoutState& checkout) const;

  // Packs the sandbox into `output_dir` (created as needed) and returns the
  // path of the file to upload: a ZIP archive named like the source when the
  // source is a ZIP archive with an archive suffix, a ZIP archive named like
  // the source folder with ".zip" when the source is a folder, else a copy of
  // the single checked-out file under the source's name. Fails with
  // "Checkout sandbox not found: <sandbox>" or "Cannot identify single
  // checkout file to upload".
  std::string create_checkin_artifact(const ProjectCheckoutState& checkout,
                                      const std::filesystem::path& output_dir) const;

  // The manifest text of a folder (see build_manifest_text).
  std::string build_manifest(const std::filesystem::path& folder) const;

  // The file an IDE should open: the first file, in path order, whose
  // extension matches the earliest possible extension for the IDE; else the
  // first file; else the sandbox folder itself.
  std::string resolve_open_path(const std::filesystem::path& sandbox_root, const std::string& ide_type,
                                const std::string& ide_version = "") const;

 private:
  std::filesystem::path _choose_sandbox_folder(const ProjectData& project, const ProjectVersion& version) const;
  void _fill_sandbox(const std::filesystem::path& sandbox, const std::filesystem::path& source,
                     const std::string& ide_text) const;
  std::filesystem::path _pack_plain_file(const ProjectCheckoutState& checkout,
                                         const std::filesystem::path& upload_path) const;
  void _write_zip_from_sandbox(const std::filesystem::path& sandbox, const std::filesystem::path& output) const;

  std::filesystem::path checkouts_dir_;
  Logger logger_;
};

}  // namespace vyn_sync
