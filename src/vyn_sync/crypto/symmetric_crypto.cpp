/*
 * Encrypts and decrypts with AES-256-GCM and draws random bytes, all through OpenSSL. Both
 * directions share start_gcm, which checks the sizes and feeds the associated data before any text
 * is processed. The encrypted form is the ciphertext followed by the tag; the nonce is not part of
 * it, so the caller has to keep it and must not use it twice with one key. Decryption hands out
 * plaintext only after the tag has matched.
 */
#include "vyn_sync/crypto/symmetric_crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace vyn_sync {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(std::string_view data) { return reinterpret_cast<const unsigned char*>(data.data()); }
unsigned char* bytes(std::string& data) { return reinterpret_cast<unsigned char*>(data.data()); }

void check(int ok, const char* what) {
  // OpenSSL reports failure as 0 or as a negative number, so anything other than 1 is an error.
  if (ok != 1) throw std::runtime_error(std::string("OpenSSL: ") + what + " failed");
}

int length_of(std::string_view data) {
  // OpenSSL takes lengths as int; without this test a larger size would be cut by the cast.
  if (data.size() > INT_MAX) throw std::invalid_argument("data too large for AES-GCM");
  return static_cast<int>(data.size());
}

void check_key_and_nonce(std::string_view key, std::string_view nonce) {
  if (key.size() != AES_256_KEY_BYTES) throw std::invalid_argument("AES-256-GCM needs a 32-byte key");
  if (nonce.size() != AES_GCM_NONCE_BYTES) throw std::invalid_argument("AES-256-GCM needs a 12-byte nonce");
}

// A context set up for one operation with key, nonce and associated data.
CipherContext start_gcm(bool encrypt, std::string_view key, std::string_view nonce, std::string_view associated_data) {
  check_key_and_nonce(key, nonce);
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context) throw std::runtime_error("OpenSSL: cipher context allocation failed");
  // Selects the cipher and direction only. The nonce length has to be set between this call and
  // the one that supplies the nonce.
  check(EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0),
        "AES-256-GCM set-up");
  check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr),
        "nonce length");
  // The -1 keeps the direction chosen in the first call.
  check(EVP_CipherInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce), -1), "key and nonce");
  int ignored = 0;
  if (!associated_data.empty()) {
    // A null output pointer marks the input as associated data: it is authenticated but not
    // encrypted. Decryption needs the same bytes, or the tag will not match.
    check(EVP_CipherUpdate(context.get(), nullptr, &ignored, bytes(associated_data), length_of(associated_data)),
          "associated data");
  }
  return context;
}

}  // namespace

std::string random_bytes(size_t count) {
  std::string out(count, '\0');
  // The size is tested first, so the cast to int cannot shorten the request.
  if (count > INT_MAX || RAND_bytes(bytes(out), static_cast<int>(count)) != 1) {
    throw std::runtime_error("The cryptographic random source failed");
  }
  return out;
}

std::string aes_256_gcm_encrypt(std::string_view key, std::string_view nonce, std::string_view plaintext,
                                std::string_view associated_data) {
  auto context = start_gcm(true, key, nonce, associated_data);
  // GCM adds no padding, so the ciphertext is as long as the plaintext and the tag begins right
  // after it.
  std::string out(plaintext.size() + AES_GCM_TAG_BYTES, '\0');
  int written = 0;
  // An empty plaintext skips this step and yields just a tag, which still covers the associated
  // data.
  if (!plaintext.empty()) {
    check(EVP_EncryptUpdate(context.get(), bytes(out), &written, bytes(plaintext), length_of(plaintext)),
          "AES-256-GCM encryption");
  }
  int final_written = 0;
  // Finishing computes the tag, so it has to come before the tag is fetched.
  check(EVP_EncryptFinal_ex(context.get(), bytes(out) + written, &final_written), "AES-256-GCM encryption");
  check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, AES_GCM_TAG_BYTES, bytes(out) + plaintext.size()),
        "AES-256-GCM tag");
  return out;
}

std::string aes_256_gcm_decrypt(std::string_view key, std::string_view nonce, std::string_view ciphertext_with_tag,
                                std::string_view associated_data) {
  // Also keeps the subtraction below from wrapping around.
  if (ciphertext_with_tag.size() < AES_GCM_TAG_BYTES) {
    throw DecryptionError("The encrypted value is shorter than its authentication tag");
  }
  auto context = start_gcm(false, key, nonce, associated_data);
  auto ciphertext = ciphertext_with_tag.substr(0, ciphertext_with_tag.size() - AES_GCM_TAG_BYTES);
  // A copy, because the control call takes a pointer to mutable data.
  std::string tag(ciphertext_with_tag.substr(ciphertext.size()));
  std::string out(ciphertext.size(), '\0');
  int written = 0;
  if (!ciphertext.empty()) {
    check(EVP_DecryptUpdate(context.get(), bytes(out), &written, bytes(ciphertext), length_of(ciphertext)),
          "AES-256-GCM decryption");
  }
  // The expected tag must be set before the final call, which compares it.
  check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, AES_GCM_TAG_BYTES, tag.data()), "AES-256-GCM tag");
  int final_written = 0;
  // Up to this point `out` holds plaintext that has not been authenticated; throwing discards it.
  // A mismatch has its own exception type, so callers can tell it from a failing OpenSSL call.
  if (EVP_DecryptFinal_ex(context.get(), bytes(out) + written, &final_written) != 1) {
    throw DecryptionError("The encrypted value does not authenticate (altered, or another key or binding)");
  }
  return out;
}

}  // namespace vyn_sync
