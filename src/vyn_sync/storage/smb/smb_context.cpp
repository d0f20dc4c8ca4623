/*
 * Carries out SMB file operations through a client library reached by function pointers. A context
 * is set up completely under the library mutex, and the first status query makes the connection.
 * Each operation on a path takes the network-call lock, clears `errno`, turns the path into a URL
 * and throws through `_fail` when the library reports an error. Open files keep using the context
 * they came from, so they must be closed or destroyed before it is.
 */
#include "vyn_sync/storage/smb/smb_context.hpp"

// Windows: smb_context_windows.cpp.
#ifndef _WIN32

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "vyn_sync/logging/logger.hpp"
#include "vyn_sync/storage/smb/smb_configuration.hpp"
#include "vyn_sync/storage/smb/smb_errors.hpp"
#include "vyn_sync/storage/smb/smb_path.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

// Files are created readable and writable by their owner, readable by others
// (servers mostly apply their own create masks).
constexpr mode_t NEW_REMOTE_MODE = 0644;

// A "/" is escaped too, so whole paths must not be passed in; `_url` splits them first.
std::string percent_encode(std::string_view text) {
  std::unique_ptr<char, decltype(&curl_free)> encoded(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), curl_free);
  if (!encoded) throw std::bad_alloc();
  return encoded.get();
}

// Cuts text that does not fit and still ends it with a zero byte. The "%s" format keeps percent
// signs in a password literal.
void copy_text(char* buffer, int size, const std::string& text) {
  if (size > 0) std::snprintf(buffer, static_cast<std::size_t>(size), "%s", text.c_str());
}

}  // namespace

SmbContext::SmbContext(const SmbLibrary& library, SmbContextSettings settings)
    : library_(library), settings_(std::move(settings)) {
  std::lock_guard lock(smb_library_mutex());
  SMBCCTX* context = new_privately_configured_context(library_);
  if (!context) throw SmbError(errno, "Could not create an SMB client context");
  library_.smbc_setPort(context, settings_.port);
  // With Kerberos, its fallback and the credential cache off, only the configured user is tried.
  // Automatic anonymous login is off as well, so rejected credentials fail instead of continuing
  // as a guest.
  library_.smbc_setOptionUseKerberos(context, 0);
  library_.smbc_setOptionFallbackAfterKerberos(context, 0);
  library_.smbc_setOptionUseCCache(context, 0);
  library_.smbc_setOptionNoAutoAnonymousLogin(context, 1);
  library_.smbc_setOptionSmbEncryptionLevel(
      context, settings_.require_encryption ? SMBC_ENCRYPTLEVEL_REQUIRE : SMBC_ENCRYPTLEVEL_DEFAULT);
  library_.smbc_setOptionOpenShareMode(context, SMBC_SHAREMODE_DENY_WRITE);
  // The credentials callback gets back to this object through the stored pointer, so the object
  // must stay at this address while the library context lives.
  library_.smbc_setOptionUserData(context, this);
  library_.smbc_setFunctionAuthDataWithContext(context, &SmbContext::_supply_credentials);
  if (!library_.smbc_init_context(context)) {
    // Saved first because freeing may change `errno`. The destructor does not run when a
    // constructor throws, so the context has to be freed here.
    const int error = errno;
    library_.smbc_free_context(context, 1);
    throw SmbError(error, "Could not set up the SMB client context");
  }
  context_ = context;
}

SmbContext::~SmbContext() {
  // Freeing races with other threads' connects inside the library (seen as
  // their connects failing with ENOMEM or EINVAL), so it is serialised. It
  // talks to the server only to log off a live session, bounded by the
  // library's time-out; a server that never answered has none.
  std::lock_guard lock(smb_library_mutex());
  // The 1 forces the shutdown even if the library still counts files or connections as in use.
  if (library_.smbc_free_context(context_, 1) != 0) {
    Logger().warning("Closing the SMB connection to %s failed: %s", unc_path(""), std::strerror(errno));
  }
}

void SmbContext::_supply_credentials(SMBCCTX* context, const char*, const char*, char* workgroup, int workgroup_size,
                                     char* user, int user_size, char* password, int password_size) {
  // Runs inside a library call on this context's thread; reads only this context's settings.
  const auto* self = static_cast<const SmbContext*>(smb_library().smbc_getOptionUserData(context));
  copy_text(workgroup, workgroup_size, self->settings_.domain);
  copy_text(user, user_size, self->settings_.user);
  copy_text(password, password_size, self->settings_.password);
}

std::string SmbContext::_url(std::string_view path) const {
  std::string url = "smb://" + percent_encode(settings_.server) + "/" + percent_encode(settings_.share) + "/";
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (start > 0) url += "/";
    url += percent_encode(path.substr(start, end - start));
    start = end + 1;
  }
  return url;
}

std::string SmbContext::unc_path(std::string_view path) const {
  return SmbLocation{settings_.server, settings_.share, std::string(path)}.unc_path();
}

void SmbContext::_fail(const char* action, std::string_view path) const {
  // Read before the message is built, which could overwrite it. Callers zero `errno` beforehand,
  // so a failure that sets none becomes EIO rather than an older error.
  const int error = errno ? errno : EIO;
  throw SmbError(error, std::string(action) + " " + unc_path(path) + " failed");
}

// Setting up a context contacts no server. Asking for the root's status forces the connection and
// login, so bad credentials or a missing share show up here.
void SmbContext::connect_share() { (void)stat(""); }

struct stat SmbContext::stat(std::string_view path) {
  auto lock = lock_for_network_call(library_);
  struct stat info {};
  errno = 0;
  if (library_.smbc_getFunctionStat(context_)(context_, _url(path).c_str(), &info) != 0) {
    _fail(path.empty() ? "Connecting to SMB share" : "SMB status of", path);
  }
  return info;
}

// Creates one level only. An existing name fails, and `SmbClient::_create_folder_if_missing`
// relies on that error code.
void SmbContext::make_directory(std::string_view path) {
  auto lock = lock_for_network_call(library_);
  errno = 0;
  if (library_.smbc_getFunctionMkdir(context_)(context_, _url(path).c_str(), 0755) != 0) {
    _fail("Creating SMB folder", path);
  }
}

SmbFile SmbContext::open(std::string_view path, int flags) {
  auto lock = lock_for_network_call(library_);
  errno = 0;
  SMBCFILE* file = library_.smbc_getFunctionOpen(context_)(context_, _url(path).c_str(), flags, NEW_REMOTE_MODE);
  if (!file) _fail("Opening SMB file", path);
  return SmbFile(*this, file, std::string(path));
}

void SmbContext::unlink(std::string_view path) {
  auto lock = lock_for_network_call(library_);
  errno = 0;
  if (library_.smbc_getFunctionUnlink(context_)(context_, _url(path).c_str()) != 0) {
    _fail("Deleting SMB file", path);
  }
}

void SmbContext::rename(std::string_view from, std::string_view to) {
  auto lock = lock_for_network_call(library_);
  errno = 0;
  if (library_.smbc_getFunctionRename(context_)(context_, _url(from).c_str(), context_, _url(to).c_str()) != 0) {
    // The error names the target path, not the source.
    _fail("Renaming SMB file to", to);
  }
}

// Emptying the source's handle leaves one owner, so the file is closed once.
SmbFile::SmbFile(SmbFile&& other) noexcept
    : context_(other.context_), file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)) {}

// An exception must not leave a destructor, so a failed close is only logged here. Writers call
// `close` themselves to learn of it.
SmbFile::~SmbFile() {
  try {
    close();
  } catch (const std::exception& error) {
    Logger().debug("%s", error.what());
  }
}

std::size_t SmbFile::read(char* buffer, std::size_t size) {
  auto lock = lock_for_network_call(context_->library_);
  errno = 0;
  const ssize_t count =
      context_->library_.smbc_getFunctionRead(context_->context_)(context_->context_, file_, buffer, size);
  // Checked before the cast, which would turn -1 into a huge size. Zero means the end of the file.
  if (count < 0) context_->_fail("Reading SMB file", path_);
  return static_cast<std::size_t>(count);
}

void SmbFile::write(const char* data, std::size_t size) {
  auto lock = lock_for_network_call(context_->library_);
  while (size > 0) {
    errno = 0;
    const ssize_t count =
        context_->library_.smbc_getFunctionWrite(context_->context_)(context_->context_, file_, data, size);
    // The library may accept less than asked: of 100 bytes with 60 taken, the next round sends the
    // other 40. Zero counts as failure, since the loop would otherwise never end.
    if (count <= 0) context_->_fail("Writing SMB file", path_);
    data += count;
    size -= static_cast<std::size_t>(count);
  }
}

void SmbFile::close() {
  if (!file_) return;
  auto lock = lock_for_network_call(context_->library_);
  // Cleared before the library call, so when closing fails and throws, the destructor does not
  // close the same handle again.
  SMBCFILE* file = std::exchange(file_, nullptr);
  errno = 0;
  if (context_->library_.smbc_getFunctionClose(context_->context_)(context_->context_, file) != 0) {
    context_->_fail("Closing SMB file", path_);
  }
}

}  // namespace vyn_sync

#endif
