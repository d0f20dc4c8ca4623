// The SMB context on Windows: files on the share are reached by UNC path
// through the system's own SMB client, after signing in to the share with
// the configured credentials. The libsmbclient context is smb_context.cpp.
#include "vyn_sync/storage/smb/smb_context.hpp"

#ifdef _WIN32

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "vyn_sync/logging/logger.hpp"
#include "vyn_sync/platform/file_names.hpp"
#include "vyn_sync/platform/network_share.hpp"
#include "vyn_sync/storage/smb/smb_configuration.hpp"
#include "vyn_sync/storage/smb/smb_errors.hpp"
#include "vyn_sync/storage/smb/smb_path.hpp"

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {

// The UNC paths built here have no place for a port number, so connect_share compares the
// configured port with this one.
constexpr std::uint16_t SYSTEM_CLIENT_PORT = 445;

// Windows reports system codes whose numbers mean something else as errno values: access denied is
// 5, which errno would read as EIO. The default condition maps 5 to EACCES; codes without a
// generic counterpart, and a value of 0, become EIO, so a failure is not reported as success.
int errno_of(const std::error_code& error) {
  auto condition = error.default_error_condition();
  return condition.category() == std::generic_category() && condition.value() != 0 ? condition.value() : EIO;
}

// The flags smb_client.cpp opens with, as the C library's mode texts.
const wchar_t* open_mode(int flags) {
  // O_RDONLY has no bit of its own, so reading is recognised by both writing flags being absent.
  // The "b" keeps the C library from translating line ends in the file's bytes.
  if ((flags & (O_WRONLY | O_RDWR)) == 0) return L"rb";
  // "wb" both creates and empties the file, so it stands only for flags that ask for both; other
  // writing combinations end as EINVAL in open.
  if ((flags & (O_CREAT | O_TRUNC)) == (O_CREAT | O_TRUNC)) return L"wb";
  return nullptr;
}

}  // namespace

// Nothing to prepare: the system's client reads no configuration of ours.
void prepare_smb_client() noexcept {}

SmbContext::SmbContext(const SmbLibrary& library, SmbContextSettings settings)
    : library_(library), settings_(std::move(settings)) {}

SmbContext::~SmbContext() = default;

std::string SmbContext::unc_path(std::string_view path) const {
  return SmbLocation{settings_.server, settings_.share, std::string(path)}.unc_path();
}

// Reads errno, so callers clear it just before their C library call; otherwise an older error
// could be reported. A failure that leaves errno at 0 becomes EIO.
void SmbContext::_fail(const char* action, std::string_view path) const { _fail(action, path, errno ? errno : EIO); }

void SmbContext::_fail(const char* action, std::string_view path, int error_number) const {
  throw SmbError(error_number, std::string(action) + " " + unc_path(path) + " failed");
}

// The refusals come first, so no sign-in is attempted with settings that cannot be honoured. The
// closing stat of the share root raises an error if the share still cannot be reached after
// signing in.
void SmbContext::connect_share() {
  // What the configuration asks for and the system's client cannot promise
  // is refused rather than silently left out.
  if (settings_.port != SYSTEM_CLIENT_PORT) {
    throw SmbError(ENOTSUP,
                   "The Windows SMB client reaches shares on port 445 only, not " + std::to_string(settings_.port));
  }
  if (settings_.require_encryption) {
    throw SmbError(ENOTSUP, "The Windows SMB client cannot be made to require encryption for " + unc_path(""));
  }
  std::string user = settings_.domain.empty() ? settings_.user : settings_.domain + "\\" + settings_.user;
  std::string reason;
  // A non-zero result is used as the errno of the SmbError, with `reason` giving the text.
  if (int error = platform::connect_network_share(unc_path(""), user, settings_.password, reason)) {
    throw SmbError(error, "Connecting to SMB share " + unc_path("") + " failed: " + reason);
  }
  (void)stat("");
}

struct stat SmbContext::stat(std::string_view path) {
  std::error_code error;
  fs::path native = platform::path_from_utf8(unc_path(path));
  auto status = fs::status(native, error);
  // A missing file can come back as a not-found status without an error code, so ENOENT is
  // supplied for it.
  if (error || !fs::exists(status)) {
    _fail(path.empty() ? "Connecting to SMB share" : "SMB status of", path, error ? errno_of(error) : ENOENT);
  }
  struct stat info {};
  // Only the type and, for non-directories, the size are filled in; permissions and times stay
  // zero. Whatever is not a directory counts as a regular file.
  info.st_mode = fs::is_directory(status) ? S_IFDIR : S_IFREG;
  if (!fs::is_directory(status)) {
    // The size takes a second query, and the file may vanish after the first, hence the separate
    // error check.
    auto size = fs::file_size(native, error);
    if (error) _fail("SMB status of", path, errno_of(error));
    info.st_size = static_cast<decltype(info.st_size)>(size);
  }
  return info;
}

void SmbContext::make_directory(std::string_view path) {
  std::error_code error;
  // An existing directory yields false with no error set, which is reported as EEXIST.
  if (!fs::create_directory(platform::path_from_utf8(unc_path(path)), error)) {
    _fail("Creating SMB folder", path, error ? errno_of(error) : EEXIST);
  }
}

SmbFile SmbContext::open(std::string_view path, int flags) {
  const wchar_t* mode = open_mode(flags);
  if (!mode) _fail("Opening SMB file", path, EINVAL);
  fs::path native = platform::path_from_utf8(unc_path(path));
  std::error_code ignored;
  // Opening a directory with _wfopen would fail as EACCES, so it is told apart beforehand. An
  // error of this probe is dropped because the open below reports its own.
  if (fs::is_directory(native, ignored)) _fail("Opening SMB file", path, EISDIR);
  errno = 0;
  std::FILE* file = _wfopen(native.c_str(), mode);
  if (!file) _fail("Opening SMB file", path);
  return SmbFile(*this, file, std::string(path));
}

void SmbContext::unlink(std::string_view path) {
  std::error_code error;
  // Removing a missing file yields false without an error, which becomes ENOENT here.
  if (!fs::remove(platform::path_from_utf8(unc_path(path)), error)) {
    _fail("Deleting SMB file", path, error ? errno_of(error) : ENOENT);
  }
}

void SmbContext::rename(std::string_view from, std::string_view to) {
  std::error_code error;
  fs::rename(platform::path_from_utf8(unc_path(from)), platform::path_from_utf8(unc_path(to)), error);
  if (error) _fail("Renaming SMB file to", to, errno_of(error));
}

// The source is left with a null handle, so its destructor closes nothing and the stream has one
// owner.
SmbFile::SmbFile(SmbFile&& other) noexcept
    : context_(other.context_), file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)) {}

// A destructor must not throw, so a failed close is only logged here. Writers that need to know
// their data arrived must call close() themselves.
SmbFile::~SmbFile() {
  try {
    close();
  } catch (const std::exception& error) {
    Logger().debug("%s", error.what());
  }
}

std::size_t SmbFile::read(char* buffer, std::size_t size) {
  errno = 0;
  std::size_t count = std::fread(buffer, 1, size, file_);
  // A short count alone may just mean end of file; ferror separates that from a failed read.
  if (count < size && std::ferror(file_)) context_->_fail("Reading SMB file", path_);
  return count;
}

void SmbFile::write(const char* data, std::size_t size) {
  errno = 0;
  if (std::fwrite(data, 1, size, file_) != size) context_->_fail("Writing SMB file", path_);
}

void SmbFile::close() {
  if (!file_) return;
  // The handle is given up before fclose, which ends the stream even when it fails. If _fail then
  // throws, the destructor finds null and does not close it twice.
  std::FILE* file = std::exchange(file_, nullptr);
  errno = 0;
  // The last buffered bytes reach the server here: a failure is the write's.
  if (std::fclose(file) != 0) context_->_fail("Closing SMB file", path_);
}

}  // namespace vyn_sync

#endif
