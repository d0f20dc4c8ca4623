/*
 * Byte-wise helpers for trimming, ASCII comparison, UTF-8 counting and splitting. They take views
 * or references and return fresh strings, so results do not depend on the input staying alive. The
 * list and URL cleaners build on trim.
 */
#include "vyn_sync/util/text.hpp"

#include <algorithm>
#include <cctype>

namespace vyn_sync {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
// The cast matters: std::tolower is undefined for negative values, which bytes from 0x80 up have
// where char is signed.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
}  // namespace

std::string trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

std::vector<std::string> clean_list(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& value : values) {
    auto cleaned = trim(value);
    if (!cleaned.empty()) out.push_back(std::move(cleaned));
  }
  return out;
}

std::string trim_trailing_slashes(std::string_view url) {
  auto out = trim(url);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Counts the bytes that are not of the form 10xxxxxx, as each character has exactly one such byte.
size_t utf8_length(std::string_view text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string utf8_prefix(std::string_view text, size_t count) {
  size_t end = 0;
  for (size_t characters = 0; end < text.size(); ++end) {
    bool starts_character = (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
    // Stops at the lead byte of character number count + 1, so continuation bytes stay with their
    // character. For "aéb" and count 2 the loop ends at byte 3, giving "aé"; a text with fewer
    // characters is returned whole.
    if (starts_character && characters++ == count) break;
  }
  return std::string(text.substr(0, end));
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
    pieces.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  // The rest after the last separator is a piece even when empty: "a," gives "a" and "", and an
  // empty text gives one empty piece.
  pieces.emplace_back(text.substr(start));
  return pieces;
}

}  // namespace vyn_sync
