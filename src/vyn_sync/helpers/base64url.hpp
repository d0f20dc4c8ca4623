// URL-safe base64 (RFC 4648 section 5), as JWT segments use it.
// Thread-safe: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyn_sync {

// Encodes without "=" padding.
std::string base64url_encode(std::string_view bytes);

// Decodes text with or without its "=" padding; nullopt for any character
// outside the URL-safe alphabet or an impossible length.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace vyn_sync
