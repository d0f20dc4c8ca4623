#include "vyn_sync/helpers/base64url.hpp"

#include "vyn_sync/helpers/encrypted_log_handler.hpp"

namespace vyn_sync {

// Both directions go through standard base64: the alphabets differ only in
// the two characters swapped here, and URL-safe text drops the padding.

std::string base64url_encode(std::string_view bytes) {
  auto text = base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (auto& c : text) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return text;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string standard(text);
  for (auto& c : standard) {
    if (c == '+' || c == '/') return std::nullopt;
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  standard.append((4 - standard.size() % 4) % 4, '=');
  return base64_decode_strict(standard);
}

}  // namespace vyn_sync
