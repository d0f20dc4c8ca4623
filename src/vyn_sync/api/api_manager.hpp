// api/: the cloud API — this interface and its factory; the GraphQL client is in graphql/.
//
// The project manager's only way to the cloud: the abstract API manager, the
// error its raising operations throw, and the lazily read download stream.
//
// Operations come in two families. Raising ones (`get_all_projects`,
// `get_all_versions`) throw GraphQLRequestError, so a sync stops instead of
// mistaking a failed fetch for an empty catalog. Quiet ones return an empty
// list or map, std::nullopt or false and leave the reason in `last_error()`.
// In both families a failure on this side of the network (no connection, TLS
// refused, time-out) propagates as HttpTransportError, and a success answer
// whose body is not JSON as nlohmann::json::parse_error. An answer larger
// than GraphQLManager::MAX_ANSWER_BYTES or nested deeper than its depth bound
// is refused as GraphQLRequestError by every operation that reads one.
//
// Thread-safety: one manager is shared by the sync thread, the control
// server's request threads and the download workers; every operation may be
// called from any thread at the same time. `last_error()` is one shared
// field: read it right after your own call failed, knowing that a concurrent
// failure elsewhere may have replaced it. A ByteChunkStream belongs to the
// one thread that consumes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vyn_sync/database/project_types.hpp"
#include "vyn_sync/util/chunk_source.hpp"

namespace vyn_sync {

// Raised by the raising operations; whenever it is raised, `last_error()`
// holds the same text.
class GraphQLRequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Downloads hand the body on in chunks of at most this many bytes (1 MiB).
inline constexpr std::size_t DOWNLOAD_CHUNK_SIZE = CHUNK_SIZE;

// The body of one download, read from the network only as the consumer asks
// for it, so a file of any size passes through at most one chunk of memory.
// It is a ChunkSource, so it feeds `StorageStrategy::save_version_stream`
// directly.
class ByteChunkStream : public ChunkSource {
 public:
  ByteChunkStream() = default;
  ByteChunkStream(const ByteChunkStream&) = delete;
  ByteChunkStream& operator=(const ByteChunkStream&) = delete;
  // Destroying a stream before its end closes its connection (it is not
  // returned to the connection cache with unread data on it).
  ~ByteChunkStream() override = default;

  // The answer's status (200, or 206 for a part asked for with a Range
  // header) and the value of one of its headers ("" when absent), for a
  // caller that continues an earlier transfer and must check what it got.
  virtual long status() const { return 200; }
  virtual std::string header(std::string_view) const { return ""; }

  // The next chunk: 1 to DOWNLOAD_CHUNK_SIZE bytes, never empty; std::nullopt
  // after the last byte and on every later call. Throws HttpTransportError
  // when the transfer fails, with kind timeout when no byte arrived for the
  // manager's download idle time-out; the connection is closed then.
  std::optional<std::string> next() override = 0;
};

// Projects keyed by project id in the order they first appeared.
using ProjectVersionsBatches = nlohmann::ordered_map<std::string, ProjectVersionsBatch>;

class APIManager {
 public:
  APIManager() = default;
  virtual ~APIManager() = default;
  APIManager(const APIManager&) = delete;
  APIManager& operator=(const APIManager&) = delete;

  // Logs in with the manager's user name and password (the GraphQL login
  // mutation); true when a token is now held. False, with `last_error()`
  // set, when the login was refused or gave no token; false without a
  // request when credentials or the API URL are missing.
  virtual bool authenticate() = 0;

  // Raising. Every project the user may see, in API order; with a non-empty
  // timestamp only those updated after it.
  virtual std::vector<ProjectData> get_all_projects(
      const std::optional<std::string>& updated_timestamp = std::nullopt) = 0;

  // Quiet. The user groups, top level with their sub-groups; `pagination`
  // absent or empty asks for page 1 of 1000.
  virtual std::vector<Group> get_all_groups(const std::optional<nlohmann::json>& group_filter = std::nullopt,
                                            const std::optional<nlohmann::json>& pagination = std::nullopt) = 0;

  // Quiet. The resource groups; by default the root groups, page 1 of 1000.
  virtual std::vector<Group> get_all_resource_groups(
      const std::optional<nlohmann::json>& group_filter = std::nullopt, std::optional<bool> is_root = true,
      const std::optional<nlohmann::json>& pagination = std::nullopt) = 0;

  // Quiet. The tenant's vendors and IDEs as the parallel lists "ides",
  // "vendors", "vendor_ids", "ide_config_ids" (names sorted, each id once);
  // only {"ides": [], "vendors": []} without a token or on an error status.
  virtual nlohmann::ordered_json get_vendors_filters_list() = 0;

  // Raising. The versions of one project in API order. An absent timestamp
  // sends no filter; any present one, the empty text included, sends a
  // "created after" filter with it.
  virtual std::vector<ProjectVersion> get_all_versions(
      const std::string& project_id, const std::optional<std::string>& updated_timestamp = std::nullopt) = 0;

  // The whole body of a download; std::nullopt when the server answered with
  // an error status. Throws as `download_stream` and its chunks do.
  virtual std::optional<std::string> download_content(const APIRequestData& api_data) = 0;

  // Starts a GET of `api_data.url` (absolute, or relative to `api_data.host`),
  // with "Authorization: Bearer <token>" only when `api_data.token` is
  // non-empty; redirects are followed. Returns once the answer's headers
  // arrived: the body as a stream, or nullptr for a status of 400 or more
  // (logged, connection released). Throws HttpTransportError when it cannot
  // connect within 10 s or the request fails on this side.
  virtual std::unique_ptr<ByteChunkStream> download_stream(const APIRequestData& api_data) = 0;
  // Why the last `download_stream` on the calling thread gave nullptr (the
  // status the server answered), "" when it did not or nothing is known.
  // Per thread, so parallel downloads each read their own.
  virtual std::string last_download_error() const { return ""; }
  // The status of that refusal; 0 when there was none.
  virtual long last_download_status() const { return 0; }

  // Writes the whole body to `download_path` (parent folders created, any
  // file there replaced); false when the server answered with an error status.
  virtual bool download_file(const APIRequestData& api_data, const std::filesystem::path& download_path) = 0;

  // The current bearer token, logging in first when none is held; may be empty.
  virtual std::string get_access_token() = 0;

  // Quiet. Versions created after the time, grouped by project.
  virtual ProjectVersionsBatches get_all_versions_after(const std::string& creation_timestamp) = 0;

  // Quiet. Takes the lock; the lock map the cloud returned, or std::nullopt.
  // "objectVersion" is sent only when `object_version` is given.
  virtual std::optional<nlohmann::json> create_lock(const std::string& resource_id, const std::string& service,
                                                    const std::string& message = "",
                                                    std::optional<std::int64_t> object_version = std::nullopt,
                                                    const std::string& resource_type = "PROJECT") = 0;

  // Quiet. Releases the lock; the lock as it was before, or std::nullopt.
  virtual std::optional<nlohmann::json> delete_lock(const std::string& resource_id,
                                                    const std::string& resource_type = "PROJECT") = 0;

  // Quiet. Opens an upload session for a new version: {"uploadUrls":
  // [{"partNumber", "uploadUrl"}...], "uploadId", "projectId", "versionId"},
  // or std::nullopt.
  virtual std::optional<nlohmann::json> create_project_version(const std::string& project_id,
                                                               const CreateProjectVersionInput& project_version) = 0;

  // Quiet. Completes the multipart upload; the cloud's answer as a boolean.
  // An answer of false leaves `last_error()` as it was.
  virtual bool complete_project_version_multipart_upload(const std::string& project_id, const std::string& version_id,
                                                         const std::string& upload_id,
                                                         const CompleteMultipartUploadInput& complete_upload_input) = 0;

  // The message of the latest failure of any operation; empty at first.
  virtual std::string last_error() const = 0;

  // The longest wait for further bytes of a download (20 s at first); the
  // project manager sets its own value right after making the manager.
  virtual int download_idle_timeout_seconds() const = 0;
  virtual void set_download_idle_timeout_seconds(int seconds) = 0;

  // Where a fresh token comes from when the API refuses the current one
  // (401/403), before the client's own login: the new token, or "" when
  // there is none. Called on the requesting thread, with no lock held.
  using TokenRenewer = std::function<std::string()>;
  virtual void set_token_renewer(TokenRenewer renewer) { (void)renewer; }
};

}  // namespace vyn_sync
