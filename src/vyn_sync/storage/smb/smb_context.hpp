// One connection context of the SMB client library, bound to one share: it
// carries the port, the encryption requirement and the credentials, connects
// on first use and offers the library's file operations on paths inside the
// share, each raising SmbError (with the library's errno) when it fails.
//
// What is configured, and why:
// - the library reads no smb.conf of the machine or the user, only a
//   private, empty configuration (smb_configuration.hpp);
// - Kerberos, the winbind credential cache and the silent fall-back to an
//   anonymous log-in are off: the configured user name and password are the
//   only way in;
// - credentials reach the library only through its authentication callback,
//   never inside a URL; paths are percent-encoded, so no path can smuggle
//   credentials, a port or options into one;
// - files are opened denying writers to others (share access FILE_SHARE_READ).
//
// Thread-safety: a context is used by one thread at a time. Making, setting
// up and freeing it hold the process-wide library mutex; connecting and
// every operation hold it only when the library cannot run calls in
// parallel (see smb_library.hpp), so contexts of other threads never wait
// for this one's connect or transfers.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "vyn_sync/storage/smb/smb_library.hpp"

namespace vyn_sync {

struct SmbContextSettings {
  std::string server;
  std::string share;
  std::uint16_t port = 445;
  bool require_encryption = false;
  std::string domain;
  std::string user;
  std::string password;
};

class SmbFile;

class SmbContext {
 public:
  // Creates and configures the context; opens no connection. Throws SmbError
  // when the library cannot set up a context.
  SmbContext(const SmbLibrary& library, SmbContextSettings settings);
  // Frees the context, closing its tree connection, session and connection.
  ~SmbContext();
  SmbContext(const SmbContext&) = delete;
  SmbContext& operator=(const SmbContext&) = delete;

  // Connects, authenticates and connects to the share now (the library would
  // otherwise wait for the first file operation).
  void connect_share();

  // `path` is a normalised path inside the share ("" is the share root).
  struct stat stat(std::string_view path);
  void make_directory(std::string_view path);
  // open(2)-style flags; see the create table in smb_client.cpp.
  SmbFile open(std::string_view path, int flags);
  void unlink(std::string_view path);
  // Renames a file within the share; an existing file at `to` is replaced.
  void rename(std::string_view from, std::string_view to);

  // \\server\share\path, for messages.
  std::string unc_path(std::string_view path) const;

 private:
  friend class SmbFile;
  [[noreturn]] void _fail(const char* action, std::string_view path) const;
#ifdef _WIN32
  [[noreturn]] void _fail(const char* action, std::string_view path, int error_number) const;
#else
  std::string _url(std::string_view path) const;
  static void _supply_credentials(SMBCCTX* context, const char* server, const char* share, char* workgroup,
                                  int workgroup_size, char* user, int user_size, char* password, int password_size);
#endif

  const SmbLibrary& library_;
  SmbContextSettings settings_;
#ifndef _WIN32
  SMBCCTX* context_ = nullptr;
#endif
};

// An open remote file; closed when it goes out of scope.
class SmbFile {
 public:
#ifdef _WIN32
  // On Windows the file is one the system's SMB client opened by UNC path.
  using Handle = std::FILE*;
#else
  using Handle = SMBCFILE*;
#endif
  SmbFile(SmbContext& context, Handle file, std::string path)
      : context_(&context), file_(file), path_(std::move(path)) {}
  SmbFile(SmbFile&& other) noexcept;
  SmbFile& operator=(SmbFile&&) = delete;
  ~SmbFile();

  // Up to `size` bytes from the current offset; 0 at end of file.
  std::size_t read(char* buffer, std::size_t size);
  // All `size` bytes at the current offset, which advances past them.
  void write(const char* data, std::size_t size);
  // Closes now, raising SmbError when the server reports a failure.
  void close();

 private:
  SmbContext* context_;
  Handle file_;
  std::string path_;
};

}  // namespace vyn_sync
