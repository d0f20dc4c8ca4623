/*
 * Wraps libsodium's base64 routines in the unpadded URL-safe variant, sizing the output first and
 * trimming it to the real length afterwards.
 */
#include "vyn_sync/helpers/base64url.hpp"

#include <sodium.h>

namespace vyn_sync {

std::string base64url_encode(std::string_view bytes) {
  constexpr int VARIANT = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(bytes.size(), VARIANT), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    VARIANT);
  out.resize(out.size() - 1);  // drop the terminating NUL
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Room for the largest possible result: 6 characters give 6 / 4 * 3 + 3 = 6 bytes, of which 4
  // are used.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops quietly at a foreign character, so the end must also be
  // compared.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace vyn_sync
