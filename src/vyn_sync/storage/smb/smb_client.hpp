// storage/smb/: SMB paths, the client library loaded at run time, the share storage.
//
// A small file client for one folder of an SMB share (named by a UNC path):
// connect, create folders, write, read, test, copy and delete files, and prove
// that the folder is writable. Every remote path is taken relative to the
// share and normalised first, so ".." never leaves the share.
//
// Use it as a scoped resource: `SmbClientScope scope(client);` connects and
// closes again when the scope ends (also by an error); the destructor of the
// client closes as well. A client can be connected again after `close`.
//
// Errors: bad UNC paths raise InvalidArgument at construction; a machine
// without the SMB client library raises SmbDependencyError at `connect` and
// at every file operation; failures of the server or the network raise
// SmbError; a file operation on a client that is not connected raises
// std::runtime_error("SMB client is not connected").
//
// Thread-safety: a client is used by one thread at a time; several threads
// use several clients.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vyn_sync/logging/logger.hpp"
#include "vyn_sync/storage/smb/smb_errors.hpp"
#include "vyn_sync/storage/smb/smb_path.hpp"
#include "vyn_sync/util/chunk_source.hpp"

namespace vyn_sync {

class SmbContext;
class SmbFile;

class SmbClient {
 public:
  static constexpr std::uint16_t DEFAULT_PORT = 445;
  static constexpr std::size_t DEFAULT_CHUNK_SIZE = CHUNK_SIZE;
  static constexpr const char* DEFAULT_WRITE_TEST_FILE = ".sync-client-write-test";
  static constexpr std::string_view VALIDATION_CONTENT = "sync-client smb validation";

  // Parses the UNC path (its InvalidArgument passes on); opens nothing.
  explicit SmbClient(std::string_view unc_path, SmbCredentials credentials = {}, std::uint16_t port = DEFAULT_PORT,
                     bool require_encryption = false, Logger logger = Logger());
  ~SmbClient();
  SmbClient(const SmbClient&) = delete;
  SmbClient& operator=(const SmbClient&) = delete;

  const SmbLocation& location() const { return location_; }
  const SmbCredentials& credentials() const { return credentials_; }
  std::uint16_t port() const { return port_; }
  bool require_encryption() const { return require_encryption_; }
  bool is_connected() const { return context_ != nullptr; }

  // Connects to the server on the port, authenticates as the qualified user
  // (encryption demanded only when required) and connects to the share; logs
  // "Connected to SMB share <unc path>". A connected client reconnects.
  void connect();
  // Disconnects share, session and connection; logs failures, never raises.
  void close() noexcept;

  // Writes the 26-byte validation text to <folder>/<file_name>, reads it back
  // and deletes it. Throws std::runtime_error("SMB validation read did not
  // match written content") when the read differs (the file then stays).
  void validate_writable(std::string_view file_name = DEFAULT_WRITE_TEST_FILE);
  // Creates each missing folder of the path, outermost first.
  void ensure_directory(std::string_view remote_path);
  // Creates the parent folders, then creates or overwrites the file with every
  // non-empty chunk in order. On failure the partial file stays (the caller
  // decides whether to delete it) and the error passes on.
  void write_file(std::string_view remote_path, ChunkSource& content);
  // Like `write_file`, but into a partial sibling (see partial_file_name in
  // util/whole_files.hpp) that is renamed over the file once every chunk is
  // written, so the path holds its old whole file or the new one, never a
  // part. On failure the partial file is deleted (a failure to do so is
  // logged as "Failed to clean partial SMB file: <error>"), the old file
  // stays and the error passes on.
  // The library replaces an existing file by deleting it just before the
  // rename, so a file someone else holds open is not replaced (that fails).
  void replace_file(std::string_view remote_path, ChunkSource& content);
  // The file's bytes, read in chunks of `chunk_size` from the start; with a
  // maximum, at most that many.
  std::string read_file(std::string_view remote_path, std::size_t chunk_size = DEFAULT_CHUNK_SIZE,
                        std::optional<std::size_t> max_bytes = std::nullopt);
  // Whether a readable file (not a folder) is at the path; every failure of
  // the server gives false.
  bool file_exists(std::string_view remote_path);
  // The size of the file (not a folder) at the path, from one look at its
  // attributes; absent on every failure of the server.
  std::optional<std::uint64_t> file_size(std::string_view remote_path);
  // Copies the remote file to a new local file, creating the local folders.
  // On any error no local file is left and the error passes on.
  void copy_file_to(std::string_view remote_path, const std::filesystem::path& destination,
                    std::size_t chunk_size = DEFAULT_CHUNK_SIZE);
  // Deletes the file; a missing file (or a folder at the path) is an error.
  void delete_file(std::string_view remote_path);

 private:
  SmbFile _open_for_writing(SmbContext& context, const std::string& path);
  SmbContext& _connected();
  void _create_folder_if_missing(SmbContext& context, const std::string& path);
  void _remove_partial(SmbContext& context, const std::string& partial) noexcept;

  SmbLocation location_;
  SmbCredentials credentials_;
  std::uint16_t port_;
  bool require_encryption_;
  Logger logger_;
  std::unique_ptr<SmbContext> context_;
};

// Connects the client for the life of the scope.
class SmbClientScope {
 public:
  explicit SmbClientScope(SmbClient& client) : client_(client) { client_.connect(); }
  ~SmbClientScope() { client_.close(); }
  SmbClientScope(const SmbClientScope&) = delete;
  SmbClientScope& operator=(const SmbClientScope&) = delete;

 private:
  SmbClient& client_;
};

}  // namespace vyn_sync
