#include "vyn_sync/platform/file_names.hpp"

#include <algorithm>

namespace vyn_sync::platform {

namespace {

bool component_less(const std::filesystem::path& a, const std::filesystem::path& b) {
#ifdef _WIN32
  auto key = [](const std::filesystem::path& component) {
    // ASCII case folding only, as the rest of the tree compares names.
    std::u8string text = component.u8string();
    for (char8_t& c : text) {
      if (c >= u8'A' && c <= u8'Z') c = static_cast<char8_t>(c - u8'A' + u8'a');
    }
    return text;
  };
  return key(a) < key(b);
#else
  return a.native() < b.native();
#endif
}

}  // namespace

std::string portable_file_name_component(std::string_view component) {
  std::string out(component);
#ifdef _WIN32
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 32 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) c = '_';
  }
#endif
  return out;
}

std::string generic_utf8(const std::filesystem::path& path) {
  std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

bool path_components_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), component_less);
}

}  // namespace vyn_sync::platform
