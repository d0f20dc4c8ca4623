/*
 * Takes share paths and user names apart and puts them together as plain text, without touching
 * the network. Input may mix both slash directions: paths inside a share come out with "/", while
 * UNC text is written with "\". Parsing a UNC path and rendering the result gives a tidied form of
 * the same path, with repeated and trailing separators gone.
 */
#include "vyn_sync/storage/smb/smb_path.hpp"

#include <algorithm>

#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

std::vector<std::string> split_non_empty(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The bound includes text.size() so that text ending in a separator is handled: "a/" has a last
  // round at 2, finds an empty rest, skips it and stops at 3.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts, char separator) {
  std::string out;
  for (const auto& part : parts) {
    // An empty result marks the first part, which works because callers pass non-empty parts only.
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

std::string replace_all(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

std::string strip_char(std::string_view text, char c) {
  size_t begin = text.find_first_not_of(c);
  if (begin == std::string_view::npos) return "";
  size_t end = text.find_last_not_of(c);
  return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

std::string SmbLocation::unc_path() const {
  std::string out = "\\\\" + server + "\\" + share;
  if (!remote_path.empty()) out += "\\" + replace_all(remote_path, '/', '\\');
  return out;
}

SmbLocation parse_unc_path(std::string_view text) {
  const std::string path = replace_all(trim(text), '/', '\\');
  // Tested before splitting, which discards the leading separators. "//srv/docs//a/b/" passes
  // because its slashes are already turned, and gives server srv, share docs and remote path a/b.
  if (path.rfind("\\\\", 0) != 0) throw InvalidArgument("SMB network path must start with \\\\server\\share");
  const auto parts = split_non_empty(path, '\\');
  if (parts.size() < 2) throw InvalidArgument("SMB network path must include server and share");
  const std::vector<std::string> rest(parts.begin() + 2, parts.end());
  return SmbLocation{parts[0], parts[1], join(rest, '/')};
}

std::string normalize_smb_remote_path(std::string_view path) {
  std::vector<std::string> kept;
  for (auto& part : split_non_empty(replace_all(std::string(path), '\\', '/'), '/')) {
    if (part != "." && part != "..") kept.push_back(std::move(part));
  }
  return join(kept, '/');
}

std::string join_smb_remote_path(const std::vector<std::string_view>& parts) {
  std::vector<std::string> kept;
  for (auto part : parts) {
    // Only the ends are stripped: "docs\" and "/v1/" join as docs/v1, but separators and dot
    // components within a part stay, unlike in normalize_smb_remote_path.
    auto cleaned = strip_char(replace_all(std::string(part), '\\', '/'), '/');
    if (!cleaned.empty()) kept.push_back(std::move(cleaned));
  }
  return join(kept, '/');
}

std::string SmbCredentials::qualified_username() const {
  const auto user = trim(username);
  const auto trimmed_domain = trim(domain);
  // A user name that already carries a domain wins over the separate domain field, which would
  // otherwise qualify it twice.
  const bool names_own_domain = user.find('\\') != std::string::npos || user.find('@') != std::string::npos;
  if (!user.empty() && !trimmed_domain.empty() && !names_own_domain) return trimmed_domain + "\\" + user;
  return user;
}

std::pair<std::string, std::string> split_qualified_username(std::string_view qualified_username) {
  const auto separator = qualified_username.find('\\');
  if (separator == std::string_view::npos) return {"", std::string(qualified_username)};
  return {std::string(qualified_username.substr(0, separator)), std::string(qualified_username.substr(separator + 1))};
}

}  // namespace vyn_sync
