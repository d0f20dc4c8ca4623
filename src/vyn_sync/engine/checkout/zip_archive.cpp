/*
 * Checks whether a file opens as a ZIP archive and unpacks one into a folder through libzip.
 * Extraction opens the archive read-only, compares the sum of the declared sizes with the free
 * space, and only then walks the entries in index order. Each entry name is reduced to a relative
 * path, which becomes a folder or is handed to the streaming copy with one shared buffer. Handles
 * are owned by unique_ptr, so an exception at any step closes them; an entry handle is declared
 * inside the archive's lifetime and closes first.
 */
#include "vyn_sync/engine/checkout/zip_archive.hpp"

#include <zip.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "vyn_sync/platform/file_names.hpp"
#include "vyn_sync/util/chunk_source.hpp"

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {

struct ArchiveCloser {
  // Discarding closes the archive without writing anything back, which suits handles that are only
  // read from.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using EntryHandle = std::unique_ptr<zip_file_t, EntryCloser>;

[[noreturn]] void throw_zip_error(const std::string& what, const fs::path& archive, const char* detail) {
  throw std::runtime_error(what + " " + platform::generic_utf8(archive) + ": " + detail);
}

// Returns an owning handle or throws, so callers never test for null.
ArchiveHandle open_archive(const fs::path& path, int flags) {
  int code = 0;
  zip_t* archive = zip_open(platform::generic_utf8(path).c_str(), flags, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied into a string because the text belongs to the error object and goes away with
    // zip_error_fini.
    std::string detail = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw_zip_error("Cannot open ZIP archive", path, detail.c_str());
  }
  return ArchiveHandle(archive);
}

// Everything up to and including "//server/share", or a drive letter and colon.
std::string_view without_drive(std::string_view name) {
  // "//server/share/a.txt" gives "/a.txt", while "//server/share" alone gives an empty view. A
  // third slash means there is no server name, so "///a" is left as it is and its leading
  // separators vanish later as empty components.
  if (name.size() >= 3 && name[0] == '/' && name[1] == '/' && name[2] != '/') {
    size_t server_end = name.find('/', 2);
    size_t share_end = server_end == std::string_view::npos ? server_end : name.find('/', server_end + 1);
    return share_end == std::string_view::npos ? std::string_view() : name.substr(share_end);
  }
  // "C:a.txt" and "C:/a.txt" both lose two characters. The cast is needed because isalpha is
  // undefined for negative char values.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return name.substr(2);
  return name;
}

// Expects the raw entry name, so it has to accept both separators itself.
bool names_folder(std::string_view entry_name) {
  return !entry_name.empty() && (entry_name.back() == '/' || entry_name.back() == '\\');
}

// The reason the last file operation failed, so a name too long or a full
// disk says so rather than a generic input/output error.
std::error_code last_file_error() { return std::error_code(errno != 0 ? errno : EIO, std::generic_category()); }

// The size the archive's directory declares for an entry.
zip_uint64_t declared_size(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  // A successful call may still leave the size unknown; the valid bits tell whether the field was
  // filled in.
  if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
    throw std::runtime_error(std::string("Cannot read ZIP entry: ") + zip_strerror(archive));
  }
  return stat.size;
}

// What every entry declares, together; saturates instead of wrapping.
zip_uint64_t declared_total_size(zip_t* archive) {
  zip_uint64_t total = 0;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto size = declared_size(archive, static_cast<zip_uint64_t>(i));
    // The room left is compared before adding, so the test itself cannot wrap.
    total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
  }
  return total;
}

// Refuses an archive whose declared content does not fit where it would go.
void check_free_space(zip_t* archive, const fs::path& archive_path, const fs::path& destination) {
  // An exact fit passes. The figure covers file contents only, not what the file system adds for
  // folders and block rounding.
  auto needed = declared_total_size(archive);
  auto available = fs::space(destination).available;
  if (needed > available) {
    throw std::runtime_error("Not enough free space to extract " + platform::generic_utf8(archive_path) +
                             ": it holds " + std::to_string(needed) + " bytes, " + std::to_string(available) +
                             " bytes are free in " + platform::generic_utf8(destination));
  }
}

// Copies one entry to `target`, replacing a file already there. The parent folder must exist and
// `buffer` must not be empty, since a read of zero bytes would look like the end of the entry.
void extract_entry(zip_t* archive, zip_uint64_t index, const fs::path& target, std::vector<char>& buffer) {
  const zip_uint64_t declared = declared_size(archive, index);
  EntryHandle entry(zip_fopen_index(archive, index, 0));
  if (!entry) throw std::runtime_error(std::string("Cannot read ZIP entry: ") + zip_strerror(archive));
  // Cleared before each file operation so that last_file_error cannot report a stale value from an
  // earlier call.
  errno = 0;
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) throw fs::filesystem_error("Cannot create file", target, last_file_error());
  zip_uint64_t written = 0;
  while (true) {
    zip_int64_t count = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (count < 0) throw std::runtime_error(std::string("Cannot read ZIP entry: ") + zip_file_strerror(entry.get()));
    if (count == 0) break;
    written += static_cast<zip_uint64_t>(count);
    // Tested before the chunk is written: with 10 bytes declared and chunks of 8, the second chunk
    // brings the count to 16 and never reaches the file.
    if (written > declared) {  // a forged directory: stop before it fills the disk
      // Closed first because Windows does not remove a file that is still open.
      out.close();
      fs::remove(target);
      throw std::runtime_error("ZIP entry " + platform::generic_utf8(target.filename()) + " holds more than the " +
                               std::to_string(declared) + " bytes it declares");
    }
    errno = 0;
    if (!out.write(buffer.data(), count)) throw fs::filesystem_error("Cannot write file", target, last_file_error());
  }
  errno = 0;
  // Closing flushes what the stream still buffers, so a full disk may show up only here.
  out.close();
  if (!out) throw fs::filesystem_error("Cannot write file", target, last_file_error());
}

}  // namespace

bool is_zip_archive(const fs::path& path) noexcept {
  constexpr std::uintmax_t END_RECORD_SIZE = 22;
  try {
    // An archive without entries still has its 22-byte end record, so anything shorter is turned
    // down without opening it.
    if (!fs::is_regular_file(path) || fs::file_size(path) < END_RECORD_SIZE) return false;
    // The returned handle is a temporary and closes at the end of this statement; not throwing is
    // the whole answer.
    open_archive(path, ZIP_RDONLY);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

fs::path safe_archive_entry_path(std::string_view entry_name) {
  std::string name(entry_name);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  // `rest` is a view into `name`, which must stay unchanged while the loop runs.
  std::string_view rest = without_drive(name);
  fs::path safe;
  while (!rest.empty()) {
    size_t end = rest.find('/');
    std::string_view component = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // ".." is dropped, not resolved: "a/../b.txt" becomes "a/b.txt", and "../../b.txt" becomes
    // "b.txt".
    if (component.empty() || component == "." || component == "..") continue;
    std::string portable = platform::portable_file_name_component(component);
    if (!portable.empty()) safe /= platform::path_from_utf8(portable);
  }
  return safe;
}

void extract_zip_archive(const fs::path& archive_path, const fs::path& destination) {
  ArchiveHandle archive = open_archive(archive_path, ZIP_RDONLY);
  check_free_space(archive.get(), archive_path, destination);
  std::vector<char> buffer(CHUNK_SIZE);
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (!name) throw_zip_error("Cannot read ZIP archive", archive_path, zip_strerror(archive.get()));
    fs::path relative = safe_archive_entry_path(name);
    // Names such as "/" or "../" leave no path, and joining an empty one would point at the
    // destination itself.
    if (relative.empty()) continue;
    fs::path target = destination / relative;
    // Asks the raw name, because the trailing separator that marks a folder is gone from
    // `relative`.
    if (names_folder(name)) {
      fs::create_directories(target);
      continue;
    }
    // An archive may list "a/b.txt" without an entry for "a/", so parents are made on demand.
    fs::create_directories(target.parent_path());
    extract_entry(archive.get(), index, target, buffer);
  }
}

}  // namespace vyn_sync
