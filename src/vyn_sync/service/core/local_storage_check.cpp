/*
 * Decides whether a folder can serve as local storage by going from simple checks to a real write.
 * Each failed check goes through refuse, which logs the technical reason and throws the message
 * meant for the user. As refuse does not return, each check can rely on the ones before it.
 */
#include "vyn_sync/service/core/local_storage_check.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "vyn_sync/crypto/symmetric_crypto.hpp"
#include "vyn_sync/platform/c_files.hpp"
#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

constexpr const char* PROBE_CONTENT = "VYN Sync Client storage test";

[[noreturn]] void refuse(const OptionalLogger& logger, const std::string& path, const std::string& reason,
                         const char* message) {
  logger.warning("Local storage validation failed for '%s': %s", path, reason);
  throw InvalidArgument(message);
}

// Each byte gives two digits, high half first, so 0xA7 becomes "a7" and 8 bytes give 16
// characters.
std::string random_hex(size_t bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : random_bytes(bytes)) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0x0F];
  }
  return hex;
}

// Creates a new file (never an existing one), writes, flushes and removes
// it; the error text of the first step that fails, or "" when all passed.
std::string write_probe(const std::filesystem::path& folder) {
  auto probe = folder / (WRITE_PROBE_PREFIX + random_hex(8));
  // The "x" mode fails if the name exists, so a file already there is neither overwritten here nor
  // removed below.
  std::FILE* file = platform::open_c_file(probe, "wbx");
  if (!file) return std::strerror(errno);
  // fputs may only fill the buffer; the flush hands the text to the system, so a full disk can
  // show up here.
  bool written = std::fputs(PROBE_CONTENT, file) >= 0 && std::fflush(file) == 0;
  // Saved at once, because fclose and remove may change errno before the text is made.
  int error = errno;
  std::fclose(file);
  std::error_code ignored;
  // A probe that cannot be removed neither throws nor fails the check, which is about writing.
  std::filesystem::remove(probe, ignored);
  return written ? "" : std::strerror(error);
}

}  // namespace

void verify_local_storage_write_access(const std::string& local_path, const OptionalLogger& logger) {
  if (trim(local_path).empty()) {
    refuse(logger, "", "No local storage folder was selected.", "Select a local storage folder before saving.");
  }
  auto path = expand_local_path(local_path);
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  // A missing path or a file in the middle of it passes on to the next check, which has the more
  // exact message; other errors, such as denied access, stop here.
  if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
    refuse(logger, path.string(), error.message(), "The selected local storage folder cannot be accessed.");
  }
  if (!std::filesystem::exists(status)) {
    refuse(logger, path.string(), "The folder does not exist.", "The selected local storage folder does not exist.");
  }
  // status follows symbolic links, so a link to a folder passes.
  if (!std::filesystem::is_directory(status)) {
    refuse(logger, path.string(), "The path is not a folder.", "The selected local storage path is not a folder.");
  }
  if (std::string failure = write_probe(path); !failure.empty()) {
    refuse(logger, path.string(), failure, "The local storage folder is not writable by the sync service.");
  }
}

}  // namespace vyn_sync
