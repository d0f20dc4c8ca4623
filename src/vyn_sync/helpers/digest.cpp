/*
 * Computes SHA-256 through OpenSSL's EVP interface and renders it as hexadecimal. Both public
 * functions feed one local hashing object and then ask it for the text; the file variant does so
 * one buffer at a time. An OpenSSL failure surfaces as std::runtime_error.
 */
#include "vyn_sync/helpers/digest.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "vyn_sync/helpers/chunk_source.hpp"

namespace vyn_sync {

namespace {

// Lets unique_ptr release the context with OpenSSL's own free function, also when the constructor
// throws.
struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// One running SHA-256 computation.
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("SHA-256 is not available");
  }

  void update(const void* data, size_t size) {
    if (EVP_DigestUpdate(context_.get(), data, size) != 1) throw std::runtime_error("SHA-256 update failed");
  }

  // Finalises the context, so it is called once, after the last update.
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) throw std::runtime_error("SHA-256 failed");
    static const char* const DIGITS = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
      // High half first: byte 0x3A gives "3", then "a".
      out += DIGITS[digest[i] >> 4];
      out += DIGITS[digest[i] & 0x0F];
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context_;
};

}  // namespace

std::string sha256_hex(std::string_view data) {
  Sha256 digest;
  digest.update(data.data(), data.size());
  return digest.hex();
}

std::string sha256_file(const std::filesystem::path& path) {
  FileChunkSource chunks(path);
  Sha256 digest;
  // Allocated on the heap, as a chunk this large could strain a thread's stack.
  std::vector<char> buffer(CHUNK_SIZE);
  while (size_t count = chunks.read_into(buffer.data(), buffer.size())) digest.update(buffer.data(), count);
  return digest.hex();
}

}  // namespace vyn_sync
