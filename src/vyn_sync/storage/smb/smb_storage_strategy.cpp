/*
 * Keeps project version files on one SMB share and identifies each by its full UNC path. Saving
 * builds that path from the configured base folder and the project's layout; the other operations
 * take such a path back, check that it belongs to the configured share and use its remote part.
 * Each operation that needs the server makes its own client and holds it in a scope while working.
 * Existence and state queries turn failures into "not there", deletion logs them and returns
 * false, and saving and materializing pass them to the caller.
 */
#include "vyn_sync/storage/smb/smb_storage_strategy.hpp"

#include <functional>
#include <stdexcept>
#include <utility>

#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

// Members are initialised in declaration order, so base_unc_path_ must be declared before
// location_, which is parsed from it. A base path lacking server or share throws InvalidArgument
// here, before any strategy exists.
SmbStorageStrategy::SmbStorageStrategy(std::string_view base_unc_path, SmbCredentials credentials, Logger logger,
                                       std::uint16_t port)
    : base_unc_path_(trim(base_unc_path)),
      location_(parse_unc_path(base_unc_path_)),
      credentials_(std::move(credentials)),
      logger_(std::move(logger)),
      port_(port) {}

std::unique_ptr<SmbClient> SmbStorageStrategy::_client() const {
  return std::make_unique<SmbClient>(base_unc_path_, credentials_, port_, false, logger_);
}

std::string SmbStorageStrategy::_remote_path(const ProjectData& project, const ProjectVersion& version) const {
  const auto parts = storage_layout_parts(project, version);
  // Empty parts are skipped, so a base at the share root adds no leading separator: base folder
  // "backup" gives backup/project/version/file, an empty one project/version/file.
  return join_smb_remote_path({location_.remote_path, parts.project_folder, parts.version_folder, parts.file_name});
}

std::string SmbStorageStrategy::get_version_location(const ProjectData& project, const ProjectVersion& version) const {
  return SmbLocation{location_.server, location_.share, _remote_path(project, version)}.unc_path();
}

std::string SmbStorageStrategy::save_version_file(const ProjectData& project, const ProjectVersion& version,
                                                  std::string content) {
  // Wrapping the text as a chunk source lets both ways of saving share the same upload code.
  StringChunkSource chunks(std::move(content));
  return save_version_stream(project, version, chunks);
}

std::string SmbStorageStrategy::save_version_stream(const ProjectData& project, const ProjectVersion& version,
                                                    ChunkSource& content) {
  const auto remote_path = _remote_path(project, version);
  const auto location = SmbLocation{location_.server, location_.share, remote_path}.unc_path();
  auto client = _client();
  // Declared after the client, so it is destroyed first, while the client it refers to still
  // exists. The other methods rely on the same order.
  SmbClientScope scope(*client);
  client->replace_file(remote_path, content);
  logger_.info("Saved project version to SMB storage at %s", location);
  return location;
}

SmbLocation SmbStorageStrategy::_parse_on_share(const std::string& location) const {
  auto parsed = parse_unc_path(location);
  // Names are compared as text ignoring case: \\SRV\Docs matches \\srv\docs, but another name for
  // the same server does not. The configured base folder takes no part in the comparison.
  if (!iequals(parsed.server, location_.server) || !iequals(parsed.share, location_.share)) {
    throw std::runtime_error("SMB location does not belong to this configured share");
  }
  return parsed;
}

SmbLocation SmbStorageStrategy::_check_location(const std::string& location) const {
  auto parsed = _parse_on_share(location);
  if (parsed.remote_path.empty()) throw std::runtime_error("SMB version location must include a remote file path");
  return parsed;
}

// Decided from the text alone, without connecting; malformed paths, other shares and the bare
// share root all give false.
bool SmbStorageStrategy::owns_location(const std::string& location) const {
  try {
    (void)_check_location(location);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool SmbStorageStrategy::location_exists(const std::string& location) const {
  try {
    const auto target = _check_location(location);
    auto client = _client();
    SmbClientScope scope(*client);
    return client->file_exists(target.remote_path);
  } catch (const std::exception&) {
    // False therefore also covers a share that could not be reached, not just a missing file.
    return false;
  }
}

std::vector<std::pair<std::size_t, std::string>> SmbStorageStrategy::_remote_paths_on_share(
    const std::vector<std::string>& locations) const {
  std::vector<std::pair<std::size_t, std::string>> owned;
  for (std::size_t index = 0; index < locations.size(); ++index) {
    try {
      // The original index travels with the path so that results land in the right slot: if the
      // second of three locations is foreign, entries 0 and 2 remain.
      owned.emplace_back(index, _check_location(locations[index]).remote_path);
    } catch (const std::exception&) {
      // not on this share: not available here
    }
  }
  return owned;
}

void SmbStorageStrategy::_visit_on_one_connection(
    const std::vector<std::string>& locations,
    const std::function<void(SmbClient&, std::size_t index, const std::string& remote_path)>& visit) const {
  auto owned = _remote_paths_on_share(locations);
  // Without a location on this share there is no reason to connect.
  if (owned.empty()) return;
  try {
    auto client = _client();
    SmbClientScope scope(*client);
    // One exception ends the whole loop, so later entries are not visited and keep the defaults
    // the caller filled in.
    for (const auto& [index, remote_path] : owned) visit(*client, index, remote_path);
  } catch (const std::exception&) {
    // an unreachable share holds nothing that can be used
  }
}

std::vector<bool> SmbStorageStrategy::locations_exist(const std::vector<std::string>& locations) const {
  std::vector<bool> exist(locations.size(), false);
  _visit_on_one_connection(locations, [&](SmbClient& client, std::size_t index, const std::string& remote_path) {
    exist[index] = client.file_exists(remote_path);
  });
  return exist;
}

std::vector<StoredFileState> SmbStorageStrategy::stored_file_states(const std::vector<ExpectedFile>& files) const {
  std::vector<std::string> locations;
  locations.reserve(files.size());
  for (const auto& file : files) locations.push_back(file.location);
  std::vector<StoredFileState> states(files.size(), StoredFileState::missing);
  _visit_on_one_connection(locations, [&](SmbClient& client, std::size_t index, const std::string& remote_path) {
    // The index fits both vectors because locations was filled in the order of files. Entries not
    // reached stay missing.
    states[index] = stored_file_state(client.file_size(remote_path), files[index].size);
  });
  return states;
}

bool SmbStorageStrategy::delete_version_location(const std::string& location) {
  try {
    // Uses the looser check so that a bare share root returns false quietly, whereas a foreign or
    // malformed location throws and is logged below.
    const auto target = _parse_on_share(location);
    if (target.remote_path.empty()) return false;
    auto client = _client();
    SmbClientScope scope(*client);
    client->delete_file(target.remote_path);
    return true;
  } catch (const std::exception&) {
    logger_.warning("Failed to delete old SMB version file: %s", location);
    return false;
  }
}

// Failures reach the caller here, so a returned path means the copy finished without an exception.
std::string SmbStorageStrategy::materialize_version_location(const std::string& location,
                                                             const std::filesystem::path& destination) {
  const auto target = _check_location(location);
  auto client = _client();
  SmbClientScope scope(*client);
  client->copy_file_to(target.remote_path, destination);
  return destination.string();
}

std::shared_ptr<StorageStrategy> make_smb_storage_strategy(std::string_view unc_path, SmbCredentials credentials,
                                                           Logger logger) {
  // No port is passed, so the constructor's default applies.
  return std::make_shared<SmbStorageStrategy>(unc_path, std::move(credentials), std::move(logger));
}

}  // namespace vyn_sync
