/*
 * Computes SHA-256 digests, HMACs and HKDF output with OpenSSL, writing results straight into
 * strings sized beforehand. The functions for digests in memory and for files meet in hex_encode,
 * so their text forms can be compared directly. Contexts are held by smart pointers, so they are
 * released when a later step throws.
 */
#include "vyn_sync/crypto/digest.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "vyn_sync/util/chunk_source.hpp"

namespace vyn_sync {

namespace {
const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
// The overload for a mutable string gives OpenSSL a place to write; the string must already have
// its final size.
unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }
}  // namespace

std::string hex_encode(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // unsigned char keeps the shift below from producing a negative index for bytes from 0x80. The
  // byte 0x4F gives "4" and then "f".
  for (unsigned char byte : bytes) {
    out.push_back(DIGITS[byte >> 4]);
    out.push_back(DIGITS[byte & 0x0F]);
  }
  return out;
}

std::string sha256(std::string_view bytes) {
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(bytes_of(bytes), bytes.size(), bytes_of(digest));
  return digest;
}

std::string sha256_hex(std::string_view bytes) { return hex_encode(sha256(bytes)); }

std::string sha256_file(const std::filesystem::path& path) {
  FileChunkSource file(path);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Tests both the allocation and the set-up, because EVP_MD_CTX_new returns null on failure.
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
  std::vector<char> buffer(CHUNK_SIZE);
  // A count of 0 ends the loop. The last chunk may be short, so only `count` bytes are hashed; an
  // empty file gives the digest of no bytes.
  while (size_t count = file.read_into(buffer.data(), buffer.size())) {
    if (EVP_DigestUpdate(context.get(), buffer.data(), count) != 1) throw std::runtime_error("SHA-256 failed");
  }
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  if (EVP_DigestFinal_ex(context.get(), bytes_of(digest), nullptr) != 1) throw std::runtime_error("SHA-256 failed");
  return hex_encode(digest);
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::string mac(SHA256_DIGEST_LENGTH, '\0');
  unsigned int length = 0;
  // HMAC returns null on failure. The length it reports is not needed, as SHA-256 fixes it at 32.
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes_of(data), data.size(), bytes_of(mac),
            &length)) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return mac;
}

// No mode is passed, so OpenSSL runs its default for HKDF, extract followed by expand.
std::string hkdf_sha256(std::string_view input_key, std::string_view salt, std::string_view info, size_t length) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
  // A failed fetch leads to a null context, so the one test below covers both steps. Being
  // declared after kdf, the context is released before it.
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr,
                                                                    EVP_KDF_CTX_free);
  if (!context) throw std::runtime_error("HKDF is not available");
  char digest_name[] = "SHA256";
  // The parameters point into the caller's strings and digest_name without copying, so these must
  // live until the derivation returns. The closing entry marks the end of the array for OpenSSL.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(input_key.data()), input_key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end()};
  std::string out(length, '\0');
  // The size of `out` is what tells OpenSSL how many bytes to derive.
  if (EVP_KDF_derive(context.get(), bytes_of(out), out.size(), params) != 1) {
    throw std::runtime_error("HKDF-SHA256 derivation failed");
  }
  return out;
}

}  // namespace vyn_sync
