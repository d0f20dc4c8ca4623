// Encrypted log lines: each record is sealed on its own with libsodium's
// sealed box to an X25519 public key and written as one line of standard
// base64 followed by a line feed. Support decrypts any line of any rotated
// file independently with the private key (see sync-log-tool).
// Not thread-safe: owned by the one log writer thread.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "vyn_sync/logging/rotating_file.hpp"
#include "vyn_sync/util/base64.hpp"

namespace vyn_sync {

using X25519Key = std::array<unsigned char, 32>;

// Parses a public key given as base64 text (blanks and line breaks around it
// ignored); throws std::invalid_argument unless it is exactly 32 bytes.
X25519Key parse_public_key_b64(const std::string& text);

// Seals one formatted record; the result is the line's text without line feed.
std::string seal_log_record(const std::string& record, const X25519Key& public_key);

// Opens one encrypted line; nullopt when it does not decrypt with the pair.
std::optional<std::string> open_log_line(const std::string& line, const X25519Key& public_key,
                                         const X25519Key& secret_key);

// A missing or empty file counts as encrypted; otherwise the first five
// non-empty lines must each be strict base64 of more than 48 bytes.
bool looks_encrypted_log_file(const std::filesystem::path& path);

class SealedBoxRotatingFileHandler : public RotatingFile {
 public:
  // Throws std::invalid_argument for a key that is not base64 of 32 bytes.
  SealedBoxRotatingFileHandler(std::filesystem::path file_name, const std::string& public_key_b64,
                               std::uint64_t max_bytes, int backup_count);

 protected:
  std::string make_line(const std::string& record) override;

 private:
  X25519Key public_key_;
};

}  // namespace vyn_sync
