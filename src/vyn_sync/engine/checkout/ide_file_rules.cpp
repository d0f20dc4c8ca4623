/*
 * Sorts projects and files by IDE using plain substring and prefix tests. `ide_text` builds the
 * lower-cased text that the suffix and extension lists are chosen from, and the matchers then test
 * file names against such lists. The searched words are lower case, so the text passed in must be
 * too.
 */
#include "vyn_sync/engine/checkout/ide_file_rules.hpp"

#include <algorithm>

#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

bool mentions(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool is_codesys(std::string_view text) { return mentions(text, "codesys"); }
bool is_beckhoff(std::string_view text) { return mentions(text, "beckhoff") || mentions(text, "twincat"); }
bool is_siemens(std::string_view text) { return mentions(text, "siemens") || mentions(text, "tia"); }

std::string lower_extension(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  // A leading or trailing dot gives no extension: ".project" and "x." both return an empty string.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == file_name.size()) return "";
  return to_lower(file_name.substr(dot));
}

}  // namespace

std::string ide_text(std::string_view ide, std::string_view ide_version) {
  std::string text(ide);
  text += ' ';
  text += ide_version;
  return to_lower(text);
}

std::vector<std::string> archive_suffixes(std::string_view ide_text) {
  std::vector<std::string> suffixes = {".zip"};
  // These tests are independent, so a text naming both families gets both extra suffixes.
  if (is_codesys(ide_text)) suffixes.push_back(".projectarchive");
  if (is_siemens(ide_text)) suffixes.push_back(".zap");
  return suffixes;
}

std::vector<std::string> open_file_extensions(std::string_view ide_text) {
  // Here the first family found wins; a text naming none gets the extensions of all three.
  if (is_codesys(ide_text)) return {".project", ".projectarchive"};
  if (is_beckhoff(ide_text)) return {".sln", ".tsproj"};
  if (is_siemens(ide_text)) return {".ap", ".zap"};
  return {".project", ".sln", ".tsproj", ".ap", ".zap"};
}

bool extension_matches(std::string_view file_name, std::string_view extension) {
  // `extension` must be lower case and include its dot, because only the file's side is folded.
  return lower_extension(file_name).starts_with(extension);
}

bool extension_matches_any(std::string_view file_name, const std::vector<std::string>& extensions) {
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](const std::string& extension) { return extension_matches(file_name, extension); });
}

// Tests the whole name, since `lower_extension` returns nothing for a bare ".lock".
bool is_transient_file_name(std::string_view file_name) { return to_lower(file_name).ends_with(".lock"); }

}  // namespace vyn_sync
