// Checks that bytes from outside (request bodies) are well-formed UTF-8
// before they are decoded. Thread-safe: a pure function.
#pragma once

#include <string_view>

namespace vyn_sync {

// No overlong forms, UTF-16 surrogates or code points beyond U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace vyn_sync
