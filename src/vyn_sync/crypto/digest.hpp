// crypto/: digests, HMAC and key derivation, authenticated encryption, random bytes.
//
// SHA-256 based digests over byte strings (std::string holds raw bytes):
// plain digests, HMAC and HKDF, all from OpenSSL; and the SHA-256 of a file
// streamed in 1 MiB chunks (a file is never held whole in memory).
// Thread-safe: pure functions.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vyn_sync {

// Lower-case hexadecimal text of bytes.
std::string hex_encode(std::string_view bytes);

// The 32-byte SHA-256 digest of the bytes.
std::string sha256(std::string_view bytes);
// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// Lower-case hexadecimal SHA-256 of the file's bytes, read in chunks of
// 1048576 bytes. Throws std::filesystem::filesystem_error when the file
// cannot be opened or read.
std::string sha256_file(const std::filesystem::path& path);

// The 32-byte HMAC-SHA256 of data under key.
std::string hmac_sha256(std::string_view key, std::string_view data);

// HKDF with SHA-256 (RFC 5869): `length` bytes of output key material.
// Throws std::runtime_error when OpenSSL refuses (length over 255 * 32).
std::string hkdf_sha256(std::string_view input_key, std::string_view salt, std::string_view info, size_t length);

}  // namespace vyn_sync
