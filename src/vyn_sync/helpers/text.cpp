/*
 * Small text helpers that work on bytes, not on locale-aware characters. Trimming feeds the list
 * and URL clean-up, and one lower-casing function serves both conversion and comparison. The UTF-8
 * functions find characters by their bit patterns: a byte of the form 10xxxxxx continues a
 * character, any other starts one. Only is_valid_utf8 checks that the sequences are well formed.
 */
#include "vyn_sync/helpers/text.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace vyn_sync {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
// The cast is needed because std::tolower is undefined for negative values, which bytes above 0x7F
// have where char is signed.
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

// Surrounding whitespace goes first, since it would hide the slashes; a text of slashes alone
// becomes "".
std::string trim_trailing_slashes(std::string_view url) {
  auto out = trim(url);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal reads as many bytes from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

size_t utf8_length(std::string_view text) {
  // Counts the bytes that start a character, so "é" (C3 A9) counts as 1.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

namespace {

// Length of the sequence a lead byte starts and the smallest code point it
// may encode (to refuse overlong forms); 0 for a byte that cannot lead.
std::pair<size_t, char32_t> utf8_sequence(unsigned char lead) {
  if (lead < 0x80) return {1, 0};
  // C0 and C1 are left out because they could only begin overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80};
  if (lead >= 0xE0 && lead <= 0xEF) return {3, 0x800};
  // Leads above F4 would encode values beyond U+10FFFF.
  if (lead >= 0xF0 && lead <= 0xF4) return {4, 0x10000};
  return {0, 0};
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    auto [length, smallest] = utf8_sequence(static_cast<unsigned char>(text[at]));
    if (length == 0 || at + length > text.size()) return false;
    // The mask keeps the lead byte's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for 4. For
    // C3 A9 this leaves 3, and the loop makes it (3 << 6) | 0x29 = 0xE9.
    char32_t code = length == 1 ? static_cast<unsigned char>(text[at]) : static_cast<unsigned char>(text[at]) & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
      auto byte = static_cast<unsigned char>(text[at + i]);
      if ((byte & 0xC0) != 0x80) return false;
      code = (code << 6) | (byte & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 yields 0, below 0x800), values past the Unicode range and
    // UTF-16 surrogates.
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    at += length;
  }
  return true;
}

std::string utf8_prefix(std::string_view text, size_t count) {
  size_t end = 0;
  for (size_t characters = 0; end < text.size(); ++end) {
    bool starts_character = (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
    // Stops at the lead byte of the first character too many, so a character is not cut in half:
    // "éa" with count 1 ends at byte 2.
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
  // The rest after the last separator is always added, so "" gives one empty piece and "a," gives
  // "a" and "".
  pieces.emplace_back(text.substr(start));
  return pieces;
}

}  // namespace vyn_sync
