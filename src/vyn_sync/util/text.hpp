// util/: leaf primitives — text, JSON text, time text, numbers, UTF-8, base64, events and pools, small file helpers,
// UUIDs.
//
// Small text utilities shared by every module.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vyn_sync {

// Removes leading and trailing whitespace (blank, tab, CR, LF, VT, FF).
std::string trim(std::string_view text);

// ASCII lower-case copy; other bytes are kept as they are.
std::string to_lower(std::string_view text);

// Trims each entry and drops the ones left empty, keeping order.
std::vector<std::string> clean_list(const std::vector<std::string>& values);

// Trims and removes every trailing "/" (API base URLs).
std::string trim_trailing_slashes(std::string_view url);

bool iequals(std::string_view a, std::string_view b);

// Number of characters (code points) of UTF-8 text; stray continuation bytes
// are not counted.
size_t utf8_length(std::string_view text);

// The first `count` characters of UTF-8 text (never a split character).
std::string utf8_prefix(std::string_view text, size_t count);

// The pieces between separators, empty ones included ("a,,b" -> a, "", b).
std::vector<std::string> split(std::string_view text, char separator);

}  // namespace vyn_sync
