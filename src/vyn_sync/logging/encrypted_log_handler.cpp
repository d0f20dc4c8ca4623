/*
 * Seals log records into base64 lines for a public key, and opens or recognises such lines. The
 * handler parses its key once, at construction; its `make_line` then seals each record with that
 * key and adds the line feed. Sealing and opening both make sure first that libsodium is
 * initialised.
 */
#include "vyn_sync/logging/encrypted_log_handler.hpp"

#include <sodium.h>

#include <fstream>
#include <stdexcept>

#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {
constexpr int LINES_EXAMINED = 5;

// The static is set on the first call and shared by all threads. `sodium_init` returns 1 when the
// library was already initialised, so only a negative result is a failure, and every later call
// then throws too.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}
}  // namespace

X25519Key parse_public_key_b64(const std::string& text) {
  auto decoded = base64_decode_strict(trim(text));
  if (!decoded || decoded->size() != crypto_box_PUBLICKEYBYTES) {
    throw std::invalid_argument("The log encryption public key must be base64 of 32 bytes");
  }
  X25519Key key{};
  std::copy(decoded->begin(), decoded->end(), key.begin());
  return key;
}

std::string seal_log_record(const std::string& record, const X25519Key& public_key) {
  ensure_sodium();
  // A sealed box is 48 bytes longer than its text: a 100-byte record becomes 148 bytes, or 200
  // base64 characters.
  std::string sealed(record.size() + crypto_box_SEALBYTES, '\0');
  if (crypto_box_seal(reinterpret_cast<unsigned char*>(sealed.data()),
                      reinterpret_cast<const unsigned char*>(record.data()), record.size(), public_key.data()) != 0) {
    throw std::runtime_error("crypto_box_seal failed");
  }
  return base64_encode(sealed);
}

std::optional<std::string> open_log_line(const std::string& line, const X25519Key& public_key,
                                         const X25519Key& secret_key) {
  ensure_sodium();
  auto sealed = base64_decode_strict(trim(line));
  // Keeps the subtraction below from wrapping around; a box of exactly 48 bytes holds an empty
  // record.
  if (!sealed || sealed->size() < crypto_box_SEALBYTES) return std::nullopt;
  std::string plain(sealed->size() - crypto_box_SEALBYTES, '\0');
  if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(plain.data()),
                           reinterpret_cast<const unsigned char*>(sealed->data()), sealed->size(), public_key.data(),
                           secret_key.data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

bool looks_encrypted_log_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;
  std::string line;
  int examined = 0;
  // Blank lines are not counted, so reading may go beyond the fifth line of the file.
  while (examined < LINES_EXAMINED && std::getline(in, line)) {
    auto stripped = trim(line);
    if (stripped.empty()) continue;
    ++examined;
    auto decoded = base64_decode_strict(stripped);
    if (!decoded || decoded->size() <= crypto_box_SEALBYTES) return false;
  }
  return true;
}

SealedBoxRotatingFileHandler::SealedBoxRotatingFileHandler(std::filesystem::path file_name,
                                                           const std::string& public_key_b64, std::uint64_t max_bytes,
                                                           int backup_count)
    : RotatingFile(std::move(file_name), max_bytes, backup_count), public_key_(parse_public_key_b64(public_key_b64)) {
  // Makes a libsodium failure surface at construction instead of at the first record.
  ensure_sodium();
}

std::string SealedBoxRotatingFileHandler::make_line(const std::string& record) {
  return seal_log_record(record, public_key_) + "\n";
}

}  // namespace vyn_sync
