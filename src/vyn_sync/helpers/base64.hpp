// Base64 of bytes (RFC 4648, padded) in the standard and the URL-safe
// alphabet ("-" and "_"), with strict decoders: only alphabet characters and
// correct padding are accepted. Thread-safe: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vyn_sync {

std::string base64_encode(const unsigned char* data, size_t size);
inline std::string base64_encode(const std::string& bytes) {
  return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
// nullopt unless the whole text is valid standard base64.
std::optional<std::string> base64_decode_strict(const std::string& text);

std::string base64url_encode(const unsigned char* data, size_t size);
inline std::string base64url_encode(const std::string& bytes) {
  return base64url_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
// nullopt unless the whole text is valid padded URL-safe base64.
std::optional<std::string> base64url_decode_strict(const std::string& text);

}  // namespace vyn_sync
