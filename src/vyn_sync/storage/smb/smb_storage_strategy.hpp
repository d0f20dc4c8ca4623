// Version storage in a folder of an SMB share: every version file lies at
// <base folder>/<project folder>/<version folder>/<file name> inside the share
// (see `storage_layout_parts`), and every location is a UNC path such as
// \\files\projects\sync\Press Line\3\Line2.zap17.
//
// A location belongs to this storage when it names the configured server and
// share (letter case aside) and a file on it; the base folder is not compared.
// Each network operation opens its own SmbClient on the configured share and
// closes it when done (a batch of existence checks shares one): nothing is
// cached between calls.
//
// Thread-safety: holds no connection and no state between calls, so several
// download workers may use one storage at once (see StorageStrategy).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vyn_sync/logging/logger.hpp"
#include "vyn_sync/storage/smb/smb_client.hpp"
#include "vyn_sync/storage/smb/smb_path.hpp"
#include "vyn_sync/storage/storage_strategy.hpp"

namespace vyn_sync {

class SmbStorageStrategy : public StorageStrategy {
 public:
  // Parses the UNC path at once (InvalidArgument when it is none); opens no
  // connection. `port` is the server's SMB port, 445 in every deployment.
  SmbStorageStrategy(std::string_view base_unc_path, SmbCredentials credentials, Logger logger = Logger(),
                     std::uint16_t port = SmbClient::DEFAULT_PORT);

  const std::string& base_unc_path() const { return base_unc_path_; }
  const SmbLocation& location() const { return location_; }
  const SmbCredentials& credentials() const { return credentials_; }

  std::string save_version_file(const ProjectData& project, const ProjectVersion& version,
                                std::string content) override;
  // Writes the stream to the version's remote path, creating missing folders,
  // through a partial sibling renamed into place (SmbClient::replace_file):
  // a version stored there before stays whole until the new one is complete.
  // When writing fails, the partial file is deleted (a failure to do so is
  // logged) and the write error passes on.
  std::string save_version_stream(const ProjectData& project, const ProjectVersion& version,
                                  ChunkSource& content) override;
  // No network access.
  std::string get_version_location(const ProjectData& project, const ProjectVersion& version) const override;
  // No network access; never throws.
  bool owns_location(const std::string& location) const override;
  // Owned and a readable file on the share; false on every failure,
  // an unreachable server included. Never throws.
  bool location_exists(const std::string& location) const override;
  // The same answers over one connection for all locations on this share, so
  // a cycle over a thousand stored versions opens one session, not a
  // thousand. Never throws.
  std::vector<bool> locations_exist(const std::vector<std::string>& locations) const override;
  // Over one connection too; each file's size comes from one look at its
  // attributes on the share.
  std::vector<StoredFileState> stored_file_states(const std::vector<ExpectedFile>& files) const override;
  // True once the file is deleted. False without a warning for a location
  // that names no file; false with the warning "Failed to delete old SMB
  // version file: <location>" on every other failure, a file already gone
  // included. Emptied folders stay. Never throws.
  bool delete_version_location(const std::string& location) override;

  bool offers_materialize_version_location() const override { return true; }
  // Copies the stored file to the local destination (creating its folders;
  // no partial file on error) and returns the destination. Throws
  // std::runtime_error("SMB location does not belong to this configured
  // share") for another share, and the client's errors.
  std::string materialize_version_location(const std::string& location,
                                           const std::filesystem::path& destination) override;

 private:
  std::string _remote_path(const ProjectData& project, const ProjectVersion& version) const;
  SmbLocation _parse_on_share(const std::string& location) const;
  SmbLocation _check_location(const std::string& location) const;
  std::unique_ptr<SmbClient> _client() const;
  // The index and remote path of each location on the configured share.
  std::vector<std::pair<std::size_t, std::string>> _remote_paths_on_share(
      const std::vector<std::string>& locations) const;
  // Visits each location on the share over one connection; an unreachable
  // share ends the visits silently.
  void _visit_on_one_connection(
      const std::vector<std::string>& locations,
      const std::function<void(SmbClient&, std::size_t index, const std::string& remote_path)>& visit) const;

  std::string base_unc_path_;
  SmbLocation location_;
  SmbCredentials credentials_;
  Logger logger_;
  std::uint16_t port_;
};

// The storage the sync engine builds for the network storage type.
std::shared_ptr<StorageStrategy> make_smb_storage_strategy(std::string_view unc_path, SmbCredentials credentials,
                                                           Logger logger = Logger());

}  // namespace vyn_sync
