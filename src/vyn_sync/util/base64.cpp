/*
 * Converts between bytes and base64 text with libsodium. Two helpers do the work, and the public
 * functions only choose the alphabet and the padding.
 */
#include "vyn_sync/util/base64.hpp"

#include <sodium.h>

namespace vyn_sync {

namespace {

std::string encode(const unsigned char* data, size_t size, int variant) {
  // The length includes the terminating NUL: one byte needs 5 with padding (4 characters) and 3
  // without.
  std::string out(sodium_base64_encoded_len(size, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, variant);
  out.resize(out.size() - 1);  // drop the terminating NUL
  return out;
}

std::optional<std::string> decode_strict(std::string_view text, int variant) {
  // Rounded up to suffice for unpadded text too: 7 characters hold 5 bytes and get room for 6.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a foreign character without failing, so only the
  // comparison with the end of the text rejects trailing garbage.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, variant) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace

std::string base64_encode(const unsigned char* data, size_t size) {
  return encode(data, size, sodium_base64_VARIANT_ORIGINAL);
}

std::optional<std::string> base64_decode_strict(const std::string& text) {
  return decode_strict(text, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64url_encode_padded(std::string_view bytes) {
  return encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sodium_base64_VARIANT_URLSAFE);
}

std::optional<std::string> base64url_decode_strict(std::string_view text) {
  return decode_strict(text, sodium_base64_VARIANT_URLSAFE);
}

std::string base64url_encode(std::string_view bytes) {
  return encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

// The unpadded variant rejects "=", so padding is stripped first: "QQ==" and "QQ" both give "A".
std::optional<std::string> base64url_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  return decode_strict(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

}  // namespace vyn_sync
