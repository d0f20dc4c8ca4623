// Base64 of bytes (RFC 4648, padded) in the standard and the URL-safe
// alphabet ("-" and "_"), with strict decoders: only alphabet characters and
// correct padding are accepted. Thread-safe: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vyn_sync {

std::string base64_encode(const unsigned char* data, size_t size);
inline std::string base64_encode(const std::string& bytes) {
  return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
// nullopt unless the whole text is valid standard base64.
std::optional<std::string> base64_decode_strict(const std::string& text);

// Padded URL-safe base64 with its strict inverse (the machine key file).
std::string base64url_encode_padded(std::string_view bytes);
std::optional<std::string> base64url_decode_strict(std::string_view text);

// Unpadded URL-safe base64, as JWT segments and WebSocket headers use it; the
// decoder accepts the text with or without "=" padding.
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace vyn_sync
