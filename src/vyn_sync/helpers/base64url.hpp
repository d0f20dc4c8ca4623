// URL-safe base64 (RFC 4648 section 5: "-" and "_") without "=" padding, as
// used in WebSocket subprotocol texts and JWT parts.
// Thread-safety: pure function.
#pragma once

#include <string>
#include <string_view>

namespace vyn_sync {

std::string base64url_encode_unpadded(std::string_view bytes);

}  // namespace vyn_sync
