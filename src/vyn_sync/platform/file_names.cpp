/*
 * Converts between paths and UTF-8 text, cleans single name components and orders paths. The
 * conversions go through char8_t strings, which std::filesystem defines as UTF-8 on every
 * platform, and copy the bytes unchanged into or out of std::string.
 */
#include "vyn_sync/platform/file_names.hpp"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vyn_sync::platform {

namespace {

bool component_less(const std::filesystem::path& a, const std::filesystem::path& b) {
#ifdef _WIN32
  // Lower-cased as the system folds file names, beyond ASCII too.
  auto key = [](const std::filesystem::path& component) {
    std::wstring text = component.native();
    // Lower-cases the copy in place, leaving the path itself untouched.
    if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
  };
  return key(a) < key(b);
#else
  // Compares bytes as unsigned values, and for UTF-8 that order is also code-point order.
  return a.native() < b.native();
#endif
}

}  // namespace

std::string portable_file_name_component(std::string_view component) {
  std::string out(component);
#ifdef _WIN32
  for (char& c : out) {
    // The cast keeps UTF-8 bytes above 127, negative where char is signed, from passing as control
    // characters. "a:b?.txt" becomes "a_b_.txt".
    if (static_cast<unsigned char>(c) < 32 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) c = '_';
  }
#endif
  return out;
}

std::string generic_utf8(const std::filesystem::path& path) {
  std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

std::string native_utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path path_from_utf8(std::string_view text) {
  // A plain std::string would be read in the ANSI code page on Windows; the char8_t type is what
  // marks the text as UTF-8.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

bool path_components_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Differs from comparing whole strings: "a/b" sorts before "a-b" because component "a" is a
  // prefix of "a-b", although "-" comes before "/" as a character.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), component_less);
}

}  // namespace vyn_sync::platform
