// Symmetric cryptography from OpenSSL 3: AES-256-GCM with 12-byte nonces and
// 16-byte tags, and the cryptographic random source (HKDF: digest.hpp).
// Byte strings travel in std::string. Thread-safe: pure functions.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vyn_sync {

inline constexpr size_t AES_GCM_NONCE_BYTES = 12;
inline constexpr size_t AES_GCM_TAG_BYTES = 16;
inline constexpr size_t AES_256_KEY_BYTES = 32;

// Raised when a ciphertext does not authenticate under the key, nonce and
// associated data given (altered data, another key or other associated data).
class DecryptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `count` bytes from the operating system's cryptographic random source.
std::string random_bytes(size_t count);

// The ciphertext followed by the 16-byte tag. The key must be 32 bytes and the
// nonce 12 bytes (std::invalid_argument otherwise).
std::string aes_256_gcm_encrypt(std::string_view key, std::string_view nonce, std::string_view plaintext,
                                std::string_view associated_data);

// The inverse; DecryptionError when the tag does not verify or the input is
// shorter than a tag.
std::string aes_256_gcm_decrypt(std::string_view key, std::string_view nonce, std::string_view ciphertext_with_tag,
                                std::string_view associated_data);

}  // namespace vyn_sync
