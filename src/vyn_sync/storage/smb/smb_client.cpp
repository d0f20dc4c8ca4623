#include "vyn_sync/storage/smb/smb_client.hpp"

#include <fcntl.h>

#include <cerrno>
#include <stdexcept>

#include "vyn_sync/storage/smb/smb_context.hpp"
#include "vyn_sync/storage/smb/smb_library.hpp"
#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/whole_files.hpp"

namespace vyn_sync {

namespace {

// The client library opens files by open(2) flags rather than raw SMB2 CREATE
// fields. It turns these into the CREATE request each operation needs (share
// access FILE_SHARE_READ comes from the context, impersonation is always
// Impersonation):
//   write file:  O_WRONLY|O_CREAT|O_TRUNC -> generic write, FILE_OVERWRITE_IF
//   read file, file exists, copy to local:
//                O_RDONLY                 -> generic read, FILE_OPEN; a folder
//                                            at the path fails with EISDIR
// Creating a folder (FILE_OPEN_IF on a directory) is mkdir: the library has
// no way to open a directory with FILE_OPEN_IF (open ignores O_DIRECTORY and
// would create a file), and mkdir sends FILE_CREATE, which is atomic too: it
// creates or fails, and only when the name exists does a status query follow,
// to accept an existing folder and refuse a file. Writing opens the file
// first and creates folders only when one is missing, so a write into an
// existing folder is one CREATE. Deleting (FILE_DELETE_ON_CLOSE) is unlink,
// which sends no FILE_NON_DIRECTORY_FILE and so would also remove an empty
// folder; a status query refuses folders first.
constexpr int WRITE_FILE_FLAGS = O_WRONLY | O_CREAT | O_TRUNC;
constexpr int READ_FILE_FLAGS = O_RDONLY;

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// An open remote file read from the start, one chunk after another, until an
// empty or short chunk.
class RemoteFileChunks : public ChunkSource {
 public:
  RemoteFileChunks(SmbFile& file, std::size_t chunk_size) : file_(file), chunk_size_(chunk_size) {}
  std::optional<std::string> next() override {
    if (ended_) return std::nullopt;
    std::string chunk(chunk_size_, '\0');
    chunk.resize(file_.read(chunk.data(), chunk_size_));
    ended_ = chunk.size() < chunk_size_;
    if (chunk.empty()) return std::nullopt;
    return chunk;
  }

 private:
  SmbFile& file_;
  std::size_t chunk_size_;
  bool ended_ = false;
};

void remove_local_file(const std::filesystem::path& path) {
  std::error_code ignored;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored))) {
    std::filesystem::remove(path, ignored);
  }
}

void require_chunk_size(std::size_t chunk_size) {
  if (chunk_size == 0) throw InvalidArgument("SMB chunk size must be positive");
}

}  // namespace

SmbClient::SmbClient(std::string_view unc_path, SmbCredentials credentials, std::uint16_t port, bool require_encryption,
                     Logger logger)
    : location_(parse_unc_path(unc_path)),
      credentials_(std::move(credentials)),
      port_(port),
      require_encryption_(require_encryption),
      logger_(std::move(logger)) {}

SmbClient::~SmbClient() { close(); }

void SmbClient::connect() {
  close();
  const SmbLibrary& library = smb_library();
  auto [domain, user] = split_qualified_username(credentials_.qualified_username());
  auto context = std::make_unique<SmbContext>(
      library, SmbContextSettings{location_.server, location_.share, port_, require_encryption_, std::move(domain),
                                  std::move(user), credentials_.password});
  context->connect_share();
  context_ = std::move(context);
  logger_.info("Connected to SMB share %s", location_.unc_path());
}

void SmbClient::close() noexcept {
  try {
    context_.reset();
  } catch (...) {
    logger_.exception("Closing the SMB connection to %s failed", location_.unc_path());
  }
}

SmbContext& SmbClient::_connected() {
  (void)smb_library();
  if (!context_) throw std::runtime_error("SMB client is not connected");
  return *context_;
}

void SmbClient::validate_writable(std::string_view file_name) {
  const auto folder = normalize_smb_remote_path(location_.remote_path);
  const auto test_path = join_smb_remote_path({folder, file_name});
  ensure_directory(location_.remote_path);
  StringChunkSource content{std::string(VALIDATION_CONTENT)};
  write_file(test_path, content);
  if (read_file(test_path, DEFAULT_CHUNK_SIZE, VALIDATION_CONTENT.size()) != VALIDATION_CONTENT) {
    throw std::runtime_error("SMB validation read did not match written content");
  }
  delete_file(test_path);
}

void SmbClient::ensure_directory(std::string_view remote_path) {
  SmbContext& context = _connected();
  const auto path = normalize_smb_remote_path(remote_path);
  for (std::size_t end = 0; end != std::string::npos && !path.empty();) {
    end = path.find('/', end + 1);
    _create_folder_if_missing(context, path.substr(0, end));
  }
}

void SmbClient::_create_folder_if_missing(SmbContext& context, const std::string& path) {
  try {
    context.make_directory(path);
  } catch (const SmbError& error) {
    if (error.code() != std::errc::file_exists) throw;
    if (!S_ISDIR(context.stat(path).st_mode)) {
      throw SmbError(ENOTDIR, "Creating SMB folder " + context.unc_path(path) + " failed");
    }
  }
}

void SmbClient::write_file(std::string_view remote_path, ChunkSource& content) {
  SmbContext& context = _connected();
  const auto path = normalize_smb_remote_path(remote_path);
  SmbFile file = _open_for_writing(context, path);
  while (auto chunk = content.next()) {
    if (!chunk->empty()) file.write(chunk->data(), chunk->size());
  }
  file.close();
}

// The folders are nearly always there already: the file is opened first, and
// only a missing folder costs the requests that create the path.
SmbFile SmbClient::_open_for_writing(SmbContext& context, const std::string& path) {
  try {
    return context.open(path, WRITE_FILE_FLAGS);
  } catch (const SmbError& error) {
    const auto parent = parent_of(path);
    if (parent.empty() || error.code() != std::errc::no_such_file_or_directory) throw;
    ensure_directory(parent);
  }
  return context.open(path, WRITE_FILE_FLAGS);
}

void SmbClient::replace_file(std::string_view remote_path, ChunkSource& content) {
  SmbContext& context = _connected();
  const auto path = normalize_smb_remote_path(remote_path);
  const auto partial = join_smb_remote_path({parent_of(path), partial_file_name()});
  try {
    write_file(partial, content);
    context.rename(partial, path);
  } catch (...) {
    _remove_partial(context, partial);
    throw;
  }
}

void SmbClient::_remove_partial(SmbContext& context, const std::string& partial) noexcept {
  try {
    context.unlink(partial);
  } catch (const SmbError& error) {
    if (error.code() != std::errc::no_such_file_or_directory)
      logger_.warning("Failed to clean partial SMB file: %s", error.what());
  } catch (const std::exception& error) {
    logger_.warning("Failed to clean partial SMB file: %s", error.what());
  }
}

std::string SmbClient::read_file(std::string_view remote_path, std::size_t chunk_size,
                                 std::optional<std::size_t> max_bytes) {
  require_chunk_size(chunk_size);
  SmbFile file = _connected().open(normalize_smb_remote_path(remote_path), READ_FILE_FLAGS);
  std::string content;
  while (!max_bytes || content.size() < *max_bytes) {
    const std::size_t wanted = max_bytes ? std::min(chunk_size, *max_bytes - content.size()) : chunk_size;
    const std::size_t start = content.size();
    content.resize(start + wanted);
    const std::size_t count = file.read(content.data() + start, wanted);
    content.resize(start + count);
    if (count == 0 || (!max_bytes && count < wanted)) break;
  }
  return content;
}

bool SmbClient::file_exists(std::string_view remote_path) {
  SmbContext& context = _connected();
  try {
    SmbFile file = context.open(normalize_smb_remote_path(remote_path), READ_FILE_FLAGS);
    return true;  // closing errors are ignored by the handle's destructor
  } catch (const SmbError&) {
    return false;
  }
}

std::optional<std::uint64_t> SmbClient::file_size(std::string_view remote_path) {
  SmbContext& context = _connected();
  try {
    struct stat status = context.stat(normalize_smb_remote_path(remote_path));
    if (!S_ISREG(status.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
  } catch (const SmbError&) {
    return std::nullopt;
  }
}

void SmbClient::copy_file_to(std::string_view remote_path, const std::filesystem::path& destination,
                             std::size_t chunk_size) {
  require_chunk_size(chunk_size);
  SmbContext& context = _connected();
  if (destination.has_parent_path()) std::filesystem::create_directories(destination.parent_path());
  try {
    SmbFile remote = context.open(normalize_smb_remote_path(remote_path), READ_FILE_FLAGS);
    RemoteFileChunks chunks(remote, chunk_size);
    write_chunks_to_file(chunks, destination);
  } catch (...) {
    remove_local_file(destination);  // one that was there before the copy, too
    throw;
  }
}

void SmbClient::delete_file(std::string_view remote_path) {
  SmbContext& context = _connected();
  const auto path = normalize_smb_remote_path(remote_path);
  if (S_ISDIR(context.stat(path).st_mode)) {
    throw SmbError(EISDIR, "Deleting SMB file " + context.unc_path(path) + " failed");
  }
  context.unlink(path);
}

}  // namespace vyn_sync
